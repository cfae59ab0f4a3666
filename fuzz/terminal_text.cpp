// Meter texts (model, firmware, serial number, friendly name) on their way to the terminal: nothing
// that a terminal obeys as a command gets through, and the escaped text reads back as the bytes the
// meter sent.
#include "cli/terminal_text.h"

#include "fuzz/fuzz_support.h"

#include <optional>
#include <string>

namespace {

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

// The bytes a reader types back from the escaped text; nothing when an escape is not one of the forms
// the escaping writes.
std::optional<std::string> unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        const char kind = text[i];
        if (kind == 't' || kind == 'n' || kind == 'r' || kind == '\\') {
            bytes += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\\';
            continue;
        }
        const std::string_view prefix = kind == 'x' ? "x" : "u00";
        if (text.substr(i, prefix.size()) != prefix || i + prefix.size() + 2 > text.size()) {
            return std::nullopt;
        }
        i += prefix.size();
        const auto high = hex_digit(text[i]);
        const auto low = hex_digit(text[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        ++i;
        const unsigned value = *high * 16 + *low;
        if (kind == 'x') {
            bytes += static_cast<char>(value);
        } else {
            // A C1 control, as the two UTF-8 bytes it came as.
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view meter_text = Brellan::fuzz::as_text(data, size);
    const std::string shown = Brellan::cli::escape_control_characters(meter_text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        // No C1 control (U+0080 to U+009F, written C2 80 to C2 9F).
        FUZZ_CHECK(
            !(byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) <= 0x9F));
    }
    FUZZ_CHECK(unescape(shown) == std::string(meter_text));
    return 0;
}
