// Lines of a peak stream: "time,level" data, an end line, a saturation line. The wait for the first
// line judges a line by its leading number; a line that parses as data must carry that same time.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "meter_link/reply_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace text = Brellan::command_text;
    Brellan::fuzz::for_each_line(Brellan::fuzz::as_text(data, size), [](std::string_view line) {
        const text::peak_line parsed = text::parse_peak_line(line);
        const std::string_view first = line.substr(0, line.find(','));
        switch (parsed.what) {
        case text::peak_line::kind::end:
            FUZZ_CHECK(first.find("END") != std::string_view::npos);
            break;
        case text::peak_line::kind::saturation:
            FUZZ_CHECK(first.find("END") == std::string_view::npos);
            FUZZ_CHECK(first.find("-500") != std::string_view::npos);
            break;
        case text::peak_line::kind::data: {
            FUZZ_CHECK(first.size() < line.size());
            FUZZ_CHECK(parsed.time == Brellan::reply_value(line));
            const std::string_view rest = line.substr(first.size() + 1);
            FUZZ_CHECK(parsed.light_level == Brellan::reply_value(rest));
            break;
        }
        case text::peak_line::kind::unreadable:
            break;
        }
    });
    return 0;
}
