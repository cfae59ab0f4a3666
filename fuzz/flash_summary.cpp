// The "getflash" reply: whether it is still "no summary yet", and the five numbers of a summary at
// fields 2, 5, 8, 11 and 14 of its single-space split.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "meter_link/reply_text.h"

#include <array>
#include <cmath>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace text = Brellan::command_text;
    const std::string_view reply = Brellan::fuzz::as_text(data, size);

    if (text::flash_summary_pending(reply)) {
        FUZZ_CHECK(reply.front() == '0' || reply.starts_with("-5"));
    }

    // A number field never reads as not-a-number, so a NaN left in an output is one never stored.
    constexpr double untouched = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 5> out{untouched, untouched, untouched, untouched, untouched};
    const double result = text::parse_flash_summary(reply, {&out[0], &out[1], &out[2], &out[3], &out[4]});
    FUZZ_CHECK(result == 0 || result == -500);

    // Outputs are stored in order until the first field that does not read: a stored prefix, all five
    // exactly when the result is 0, each the number with which its field begins.
    const auto fields = text::split(reply, ' ');
    constexpr std::array<std::size_t, 5> positions{2, 5, 8, 11, 14};
    std::size_t stored = 0;
    while (stored < out.size() && !std::isnan(out[stored])) {
        FUZZ_CHECK(out[stored] == Brellan::reply_value(fields[positions[stored]]));
        ++stored;
    }
    for (std::size_t k = stored; k < out.size(); ++k) {
        FUZZ_CHECK(std::isnan(out[k]));
    }
    FUZZ_CHECK((result == 0) == (stored == out.size()));
    return 0;
}
