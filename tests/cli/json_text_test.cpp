// JSON lines for scripts: every meter text gives a valid JSON string, numbers that are not numbers
// give null.
#include "cli/json_text.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using Brellan::cli::iso_time_stamp;
using Brellan::cli::json_object;
using Brellan::cli::json_string;

TEST(json_text, texts_become_valid_json_strings) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"Bench B", R"("Bench B")"},
        {"say \"hi\" C:\\m", R"("say \"hi\" C:\\m")"},
        {"a\tb\r\n", R"("a\tb\r\n")"},
        {"\x1b[2J\x7f", R"("\u001b[2J\u007f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"B\xC3\xBCro \xF0\x9F\x92\xA1", "\"B\xC3\xBCro \xF0\x9F\x92\xA1\""},
        {"\xFF"
         "a\xC3",
         "\"\xEF\xBF\xBD"
         "a\xEF\xBF\xBD\""}, // stray bytes, a cut sequence
        {"\xC0\xAF \xED\xA0\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // overlong, surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
    }
}

TEST(json_text, objects_keep_their_order_and_write_nan_as_null) {
    EXPECT_EQ(json_object().str(), "{}");
    EXPECT_EQ(json_object()
                  .text("id", "A")
                  .number("value", 1.25e-06)
                  .number("code", -999)
                  .number("nan", std::nan(""))
                  .number("inf", INFINITY)
                  .whole_number("peaks", 3)
                  .boolean("ok", false)
                  .str(),
              R"({"id":"A","value":1.25e-06,"code":-999,"nan":null,"inf":null,"peaks":3,"ok":false})");
}

// The time zone of the process for the life of the object.
class time_zone {
public:
    explicit time_zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~time_zone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    time_zone(const time_zone&) = delete;
    time_zone& operator=(const time_zone&) = delete;

private:
    std::optional<std::string> old_;
};

// Local time with milliseconds and the offset from UTC, east and west, whole and half hours, summer
// time, and a moment before 1970 whose fraction still counts up from the second.
TEST(json_text, time_stamps_are_iso_8601_with_milliseconds_and_the_utc_offset) {
    using std::chrono::milliseconds;
    const std::chrono::system_clock::time_point winter{
        milliseconds(1797788523123)}; // 2026-12-20 17:42:03.123 UTC
    const std::chrono::system_clock::time_point summer{
        milliseconds(1781977323007)}; // 2026-06-20 17:42:03.007 UTC
    const struct {
        const char* tz;
        std::chrono::system_clock::time_point t;
        const char* text;
    } cases[] = {
        {"UTC0", winter, "2026-12-20T17:42:03.123+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, "2026-12-20T18:42:03.123+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, "2026-06-20T19:42:03.007+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", winter, "2026-12-20T12:42:03.123-05:00"},
        {"IST-5:30", winter, "2026-12-20T23:12:03.123+05:30"},
        {"<-0330>3:30", winter, "2026-12-20T14:12:03.123-03:30"},
        {"UTC0", std::chrono::system_clock::time_point{milliseconds(-1)}, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const auto& c : cases) {
        const time_zone zone(c.tz);
        EXPECT_EQ(iso_time_stamp(c.t), c.text) << c.tz;
    }
}

} // namespace
