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
    return 0;
}
