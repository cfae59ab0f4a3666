// "wireless device list.csv": lines "address,reply port[,ignored...]" as the wireless scan reads
// them, up to the first line that ends the scan.
#include "fuzz/fuzz_support.h"
#include "meter_commands/command_text.h"
#include "meter_link/udp_socket.h"
#include "meter_link/zorvik_interface.h"

#include <arpa/inet.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content = Brellan::fuzz::as_text(data, size);
    const std::vector<std::string> lines = Brellan::split_list_lines(content);

    // Lines hold every character of the file but its line ends, in order.
    std::string joined;
    std::string without_line_ends;
    for (const auto& line : lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        joined += line;
    }
    for (const char c : content) {
        if (c != '\r' && c != '\n') {
            without_line_ends += c;
        }
    }
    FUZZ_CHECK(joined == without_line_ends);

    // The lines the scan reads: the same whether the file starts with a byte-order mark, ends its lines
    // with LF, CR LF or CR, or ends with empty or blank lines; none of them is a blank last line.
    const std::vector<std::string> scanned = Brellan::wireless_list_lines(content);
    FUZZ_CHECK(scanned.empty() || scanned.back().find_first_not_of(" \t\v\f") != std::string::npos);
    if (!content.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(Brellan::wireless_list_lines("\xEF\xBB\xBF" + std::string(content)) == scanned);
    }
    FUZZ_CHECK(Brellan::wireless_list_lines(std::string(content) + "\n \t\r\n\n") == scanned);
    if (content.find('\r') == std::string_view::npos) {
        std::string crlf;
        std::string cr;
        for (const char c : content) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            cr += c == '\n' ? '\r' : c;
        }
        FUZZ_CHECK(Brellan::wireless_list_lines(crlf) == scanned);
        FUZZ_CHECK(Brellan::wireless_list_lines(cr) == scanned);
    }

    for (const auto& line : scanned) {
        const auto entry = Brellan::parse_wireless_list_line(line);
        const auto comma = line.find(',');
        if (!entry) {
            // Only a line without a comma or with a second field that is not an integer ends the scan.
            if (comma != std::string::npos) {
                const std::string_view rest = std::string_view(line).substr(comma + 1);
                FUZZ_CHECK(!Brellan::command_text::parse_integer(rest.substr(0, rest.find(','))));
            }
            break;
        }
        FUZZ_CHECK(comma != std::string::npos);
        FUZZ_CHECK(entry->address == line.substr(0, comma));
        // The address is used verbatim: one that the link accepts is exactly the dotted quad it means.
        if (const auto address = Brellan::parse_ipv4(entry->address)) {
            in_addr binary{};
            binary.s_addr = *address;
            char dotted[INET_ADDRSTRLEN] = {};
            FUZZ_CHECK(::inet_ntop(AF_INET, &binary, dotted, sizeof dotted) != nullptr);
            FUZZ_CHECK(entry->address == dotted);
        }
        // The reply port follows the rule of every integer the meter link reads from text.
        const std::string_view rest = std::string_view(line).substr(comma + 1);
        FUZZ_CHECK(Brellan::command_text::parse_integer(rest.substr(0, rest.find(','))) == entry->reply_port);
    }
    return 0;
}
