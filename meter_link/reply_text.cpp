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

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

} // namespace Brellan
