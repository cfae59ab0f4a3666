#include "meter_link/reply_text.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Brellan {

namespace {

// One "C" locale object for the life of the program; strtod_l takes it explicitly, so no thread's
// locale is ever switched.
locale_t c_numeric_locale() {
    static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale;
}

} // namespace

double reply_value(std::string_view text) {
    // strtod needs a terminated string; a reply is at most 199 characters.
    const std::string terminated(text.substr(0, text.find('\0')));
    return ::strtod_l(terminated.c_str(), nullptr, c_numeric_locale());
}

std::string strip_line_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) {
        --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace Brellan
