// "Flash Config.txt": the lines of a file as the reader splits and interprets them, and the file the
// writer makes from any set of control values, read back.
#include "app/settings_file.h"

#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"

#include <cstring>
#include <string>

namespace {

namespace sf = Brellan::settings_file;

// Control values made from the input's bytes, taken in turn and from the start again when used up.
class byte_source {
public:
    explicit byte_source(std::string_view bytes) : bytes_(bytes) {}
    uint8_t next() {
        if (bytes_.empty()) {
            return 0;
        }
        const auto byte = static_cast<uint8_t>(bytes_[at_++ % bytes_.size()]);
        return byte;
    }
    int32_t next_int() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits = (bits << 8) | next();
        }
        int32_t value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

sf::value value_for(const sf::key_info& k, byte_source& source) {
    switch (k.kind) {
    case sf::value_kind::combo_index:
    case sf::value_kind::spin_value: {
        const auto span = static_cast<uint32_t>(k.maximum - k.minimum) + 1;
        return static_cast<int32_t>(k.minimum +
                                    static_cast<int32_t>(static_cast<uint32_t>(source.next_int()) % span));
    }
    case sf::value_kind::flag:
        return static_cast<int32_t>(source.next() & 1);
    case sf::value_kind::decimal_places:
        return source.next_int();
    case sf::value_kind::text: {
        std::string text(source.next() % 40, ' ');
        for (char& c : text) {
            c = static_cast<char>(source.next());
        }
        return text;
    }
    }
    return int32_t{0};
}

void check_file_lines(std::string_view content) {
    for (const std::string& line : sf::split_lines(content)) {
        const sf::line_action action = sf::interpret_line(line);
        const std::size_t comma = line.find(',');
        const std::string_view key_text = std::string_view(line).substr(0, comma);
        if (action.what == sf::line_action::kind::ignore) {
            for (const auto& k : sf::keys) {
                FUZZ_CHECK(k.text != key_text);
            }
            continue;
        }
        const sf::key_info& k = sf::info(action.which);
        FUZZ_CHECK(k.text == key_text);
        if (comma == std::string::npos) {
            FUZZ_CHECK((action.what == sf::line_action::kind::apply) == (k.kind == sf::value_kind::text));
        } else {
            std::string_view piece = std::string_view(line).substr(comma + 1);
            piece = piece.substr(0, piece.find(','));
            // The file's whole numbers follow the same rule as every integer read from a meter.
            const auto number = sf::parse_whole_number(piece);
            FUZZ_CHECK(number == Brellan::command_text::parse_integer(piece));
            switch (k.kind) {
            case sf::value_kind::combo_index:
            case sf::value_kind::spin_value: {
                FUZZ_CHECK(action.number == number.value_or(0));
                const bool in_range = action.number >= k.minimum && action.number <= k.maximum;
                FUZZ_CHECK((action.what == sf::line_action::kind::apply) == in_range);
                break;
            }
            case sf::value_kind::flag:
                FUZZ_CHECK(action.what == sf::line_action::kind::apply);
                FUZZ_CHECK(action.number == number.value_or(0));
                break;
            case sf::value_kind::decimal_places:
                FUZZ_CHECK(action.what == sf::line_action::kind::apply);
                FUZZ_CHECK(action.number == number.value_or(3));
                break;
            case sf::value_kind::text:
                FUZZ_CHECK(action.what == sf::line_action::kind::apply);
                FUZZ_CHECK(action.text == piece);
                break;
            }
        }
        if (action.what == sf::line_action::kind::stop) {
            break;
        }
    }
}

// What the writer makes of any values is read back as the same values; only the minimum light
// level's text ends at its first comma, as a value of the file does, or at its first line end.
void check_round_trip(std::string_view bytes) {
    byte_source source(bytes);
    std::array<sf::value, sf::key_count> values;
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        values[i] = value_for(sf::keys[i], source);
    }
    const std::vector<std::string> lines = sf::split_lines(sf::format_file(values));
    FUZZ_CHECK(lines.size() == sf::key_count);
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        const sf::line_action action = sf::interpret_line(lines[i]);
        FUZZ_CHECK(action.what == sf::line_action::kind::apply);
        FUZZ_CHECK(action.which == static_cast<sf::key>(i));
        if (const auto* number = std::get_if<int32_t>(&values[i])) {
            FUZZ_CHECK(action.number == *number);
        } else {
            const std::string& text = std::get<std::string>(values[i]);
            FUZZ_CHECK(action.text == text.substr(0, text.find_first_of(",\r\n")));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content = Brellan::fuzz::as_text(data, size);
    check_file_lines(content);
    if (!content.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(sf::split_lines("\xEF\xBB\xBF" + std::string(content)) == sf::split_lines(content));
    }
    check_round_trip(content);
    return 0;
}
