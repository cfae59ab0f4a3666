// The friendly-name and calibration-factor replies. A friendly name comes back from the meter in its
// 8-bit character set and is kept as UTF-8; what the program sends when it stores a name must be the
// same bytes again. A factor reply gives the number in use, then a line of description and
// sensitivity split at single spaces.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "meter_link/reply_text.h"

#include <string>

namespace {

namespace text = Brellan::command_text;

bool sendable_byte(unsigned char byte) {
    return byte >= 0x20 && !(byte >= 0x7F && byte <= 0x9F);
}

void check_friendly_name(std::string_view reply) {
    const std::string raw = Brellan::strip_line_end(reply);
    const std::string name = Brellan::latin1_to_utf8(raw);
    const auto sent = text::friendly_name_to_latin1(name);
    bool sendable = raw.size() <= text::max_friendly_name_chars;
    for (const char c : raw) {
        sendable = sendable && sendable_byte(static_cast<unsigned char>(c));
    }
    FUZZ_CHECK(sent.has_value() == sendable);
    if (sent) {
        FUZZ_CHECK(*sent == raw);
    }
}

// A name typed by the user: what is sent holds no byte that would end or break the command line,
// and a name of the 8-bit set comes back from the meter as typed.
void check_typed_name(std::string_view typed) {
    const auto sent = text::friendly_name_to_latin1(typed);
    if (!sent) {
        return;
    }
    FUZZ_CHECK(sent->size() <= text::max_friendly_name_chars);
    for (const char c : *sent) {
        FUZZ_CHECK(sendable_byte(static_cast<unsigned char>(c)));
    }
    if (sent->find('?') == std::string::npos) {
        FUZZ_CHECK(Brellan::latin1_to_utf8(*sent) == typed);
    }
}

void check_factor_reply(std::string_view reply) {
    const int in_use = text::truncate_to_int(Brellan::reply_value(reply));
    if (in_use > 0) {
        const std::string command = text::getcalfactor_command(in_use);
        FUZZ_CHECK(command.starts_with("getcalfactor "));
        FUZZ_CHECK(command.size() >= 15);
        FUZZ_CHECK(text::parse_integer(std::string_view(command).substr(13)) == in_use);
    }
    const auto [description, sensitivity] = text::split_cal_factor_line(reply);
    FUZZ_CHECK(description.find(' ') == std::string::npos);
    FUZZ_CHECK(sensitivity.find(' ') == std::string::npos);
    FUZZ_CHECK(reply.starts_with(description));
    if (description.size() < reply.size()) {
        FUZZ_CHECK(reply.substr(description.size() + 1).starts_with(sensitivity));
    } else {
        FUZZ_CHECK(sensitivity.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input = Brellan::fuzz::as_text(data, size);
    check_friendly_name(input);
    check_typed_name(input);
    check_factor_reply(input);
    return 0;
}
