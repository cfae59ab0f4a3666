// "serial port list.csv": one "n,path" per line mapping COM port numbers 1 to 255 to devices.
#include "fuzz/fuzz_support.h"
#include "meter_link/com_port_list.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content = Brellan::fuzz::as_text(data, size);
    const Brellan::named_com_ports ports = Brellan::parse_serial_port_list(content);

    FUZZ_CHECK(!ports[0]);
    for (const auto& path : ports) {
        if (!path) {
            continue;
        }
        const std::string& device = path->native();
        FUZZ_CHECK(!device.empty());
        FUZZ_CHECK(content.find(device) != std::string_view::npos);
        // A path ends at its line's end: no line-end character and no blank at either end.
        FUZZ_CHECK(device.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(device.front() != ' ' && device.front() != '\t');
        FUZZ_CHECK(device.back() != ' ' && device.back() != '\t');
    }

    // Editors may start the file with a UTF-8 byte-order mark and end lines with CR LF or CR alone:
    // the list means the same.
    if (!content.starts_with("\xEF\xBB\xBF")) {
        FUZZ_CHECK(Brellan::parse_serial_port_list("\xEF\xBB\xBF" + std::string(content)) == ports);
    }
    std::string crlf;
    std::string cr;
    for (const char c : content) {
        if (c == '\n') {
            crlf += "\r\n";
            cr += '\r';
        } else {
            crlf += c;
            cr += c;
        }
    }
    if (content.find('\r') == std::string_view::npos) {
        FUZZ_CHECK(Brellan::parse_serial_port_list(crlf) == ports);
        FUZZ_CHECK(Brellan::parse_serial_port_list(cr) == ports);
    }
    return 0;
}
