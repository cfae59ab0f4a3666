// A downloaded log block as the meter sends it: the count line, the column-mask line, the interval
// line, then sample lines "time,field,..." with one field per set mask bit. The single download
// reads the interval by the line's leading number, the parallel one as an integer text; both must
// agree wherever the integer text is accepted.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "meter_link/reply_text.h"

#include <bit>
#include <cmath>
#include <string>

namespace {

namespace text = Brellan::command_text;

// The value a download takes from a line by its leading number, truncated as counts and masks are.
int leading_integer(std::string_view line) {
    const double value = Brellan::reply_value(line);
    const int truncated = text::truncate_to_int(value);
    if (std::isnan(value)) {
        FUZZ_CHECK(truncated == 0);
    } else {
        FUZZ_CHECK(std::fabs(static_cast<double>(truncated)) <= std::fabs(value));
    }
    return truncated;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    int line_number = 0;
    int mask = 0;
    Brellan::fuzz::for_each_line(Brellan::fuzz::as_text(data, size), [&](std::string_view line) {
        switch (line_number++) {
        case 0: // the count
            leading_integer(line);
            return;
        case 1:
            mask = leading_integer(line);
            return;
        case 2: // the interval, by both rules
            if (const auto integer = text::parse_integer(line)) {
                FUZZ_CHECK(leading_integer(line) == *integer);
            } else {
                leading_integer(line);
            }
            return;
        default:
            break;
        }
        const auto sample = text::parse_log_sample(line, mask);
        if (!sample) {
            return;
        }
        const auto fields = text::split(line, ',');
        const int columns = std::popcount(static_cast<unsigned>(mask) & 0x3Fu);
        FUZZ_CHECK(fields.size() >= static_cast<std::size_t>(1 + columns));
        // The time stored is the line's leading number, the one the download tests for a code.
        FUZZ_CHECK(sample->time == Brellan::reply_value(line));
        std::size_t field = 1;
        for (int bit = 0; bit < text::log_columns; ++bit) {
            if ((mask & (1 << bit)) != 0) {
                FUZZ_CHECK(sample->column[static_cast<std::size_t>(bit)] ==
                           Brellan::reply_value(fields[field++]));
            }
        }
    });
    return 0;
}
