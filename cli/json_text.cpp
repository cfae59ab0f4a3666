/*
 * Builds JSON through the station feed's functions. Each setter passes its key through valid_utf8,
 * assigns the value under that key and returns the same object, so calls chain until str() turns
 * the whole object into a line.
 */
#include "cli/json_text.h"

namespace Brellan::cli {

std::string json_string(std::string_view text) {
    return feed::json_line(feed::json_text(text));
}

json_object& json_object::text(std::string_view k, std::string_view value) {
    object_[feed::valid_utf8(k)] = feed::json_text(value);
    return *this;
}

json_object& json_object::number(std::string_view k, double value) {
    object_[feed::valid_utf8(k)] = feed::json_number(value);
    return *this;
}

json_object& json_object::whole_number(std::string_view k, long long value) {
    object_[feed::valid_utf8(k)] = value;
    return *this;
}

json_object& json_object::boolean(std::string_view k, bool value) {
    object_[feed::valid_utf8(k)] = value;
    return *this;
}

json_object& json_object::null(std::string_view k) {
    // The key is written with a null value, so a script finds it present rather than missing.
    object_[feed::valid_utf8(k)] = nullptr;
    return *this;
}

} // namespace Brellan::cli
