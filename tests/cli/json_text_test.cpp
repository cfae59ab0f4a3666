// JSON lines for scripts: every meter text gives a valid JSON string, numbers that are not numbers
// give null.
#include "cli/json_text.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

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

} // namespace
