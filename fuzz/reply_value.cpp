// A meter's reply text as the transports take it apart: its leading number (strtod in the C locale)
// and the text without its line end. Runs under a decimal-comma locale: a reply must read the same
// whatever the user's number format.
#include "fuzz/fuzz_support.h"
#include "meter_link/reply_text.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

// The same conversion by another road: the calling thread switched to the "C" locale for the call.
double c_locale_reference(std::string_view text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string terminated(text.substr(0, text.find('\0')));
    const locale_t previous = ::uselocale(c_locale);
    const double value = std::strtod(terminated.c_str(), nullptr);
    ::uselocale(previous);
    return value;
}

bool same_number(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOCPATH", BRELLAN_FUZZ_LOCALE_DIR, 1);
    FUZZ_CHECK(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const int initialised = LLVMFuzzerInitialize(nullptr, nullptr);
    (void)initialised;
    const std::string_view reply = Brellan::fuzz::as_text(data, size);

    FUZZ_CHECK(same_number(Brellan::reply_value(reply), c_locale_reference(reply)));

    const std::string text = Brellan::strip_line_end(reply);
    FUZZ_CHECK(reply.starts_with(text));
    FUZZ_CHECK(text.empty() || (text.back() != '\r' && text.back() != '\n'));
    FUZZ_CHECK(reply.substr(text.size()).find_first_not_of("\r\n") == std::string_view::npos);
    return 0;
}
