// Escaping meter texts for the terminal: every control character becomes an escape a reader can type
// back, and nothing else changes.
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace {

TEST(terminal_text, control_characters_are_escaped_and_the_rest_kept) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"ZORVIK-1 Bench B", "ZORVIK-1 Bench B"},
        {"a\tb\r\nc", "a\\tb\\r\\nc"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"C:\\meter", "C:\\\\meter"}, // a backslash cannot pass for an escape
        {"B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x92\xA1", "B\xC3\xBCro \xE2\x82\xAC \xF0\x9F\x92\xA1"},
        {"\xC2\x9B"
         "2J",
         "\\u009b2J"},                                           // the one-character CSI of the C1 set
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},  // C1 ends at U+009F
        {"B\xFCro", "B\\xfcro"},                                 // not UTF-8: the byte itself
        {"\xE2\x82", "\\xe2\\x82"},                              // a sequence cut short
        {"\xC0\xAF \xED\xA0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"}, // overlong form, surrogate
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Brellan::cli::escape_control_characters(c.text), c.shown) << c.shown;
    }
}

} // namespace
