/*
 * Builds CLI11 validators. Their functions return an empty string to accept a value and otherwise
 * the error message, and they leave the user's text unchanged.
 */
#include "cli/option_checks.h"

#include "cli/terminal_text.h"

#include <cctype>
#include <charconv>

namespace Brellan::cli {

CLI::Validator whole_number(long long min, long long max) {
    const std::string bounds = std::to_string(min) + " to " + std::to_string(max);
    // The bounds are captured by value because the validator is called during parsing, long after
    // this function has returned.
    return CLI::Validator(
        [min, max, bounds](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // from_chars stops at the first character it can't use, so "1.5" yields 1 with stop at
            // the point and fails stop == end. Too many digits for a long long set error.
            if (!text.empty() && error == std::errc() && stop == end && value >= min && value <= max) {
                return {};
            }
            // The value is the user's own text; a control character in it is shown, not obeyed.
            return "\"" + escape_control_characters(text) + "\" is not a whole number from " + bounds;
        },
        bounds);
}

CLI::Validator picture_file_name() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Searching for a slash as well keeps a dot in a directory name from counting:
            // "plots.d/run" finds the slash and has no extension, while "out/run.PNG" gives "png".
            const std::size_t dot = text.find_last_of("./");
            std::string extension = dot == std::string::npos || text[dot] == '/' ? "" : text.substr(dot + 1);
            for (char& c : extension) {
                // tolower is undefined for negative values other than EOF, which a plain char
                // above 127 can be, hence the cast.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (extension == "png" || extension == "svg" || extension == "pdf") {
                return {};
            }
            return "\"" + escape_control_characters(text) + "\" does not end in .png, .svg or .pdf";
        },
        "PICTURE");
}

} // namespace Brellan::cli
