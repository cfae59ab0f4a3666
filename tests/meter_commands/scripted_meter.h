// A scripted stand-in for the few replies that the simulated meter's physical model never gives
// (malformed log lines, a summary cut short, a stream that stops without its end line): a raw
// peer on a pseudo-terminal that answers the discovery commands like a meter and hands every other
// command line to the test's script. Test-only; the simulator covers everything a real meter does.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace meter_commands_test {

class scripted_meter {
public:
    // Lines to send for one command line (without its carriage return); each gets "\r\n".
    using script = std::function<std::vector<std::string>(const std::string& command)>;

    scripted_meter(std::string serial_number, script answer);
    ~scripted_meter();
    scripted_meter(const scripted_meter&) = delete;
    scripted_meter& operator=(const scripted_meter&) = delete;

    std::filesystem::path device_path() const { return slave_path_; }
    const std::string& serial_number() const { return serial_number_; }
    // Command lines after discovery, in order.
    std::vector<std::string> received() const;
    void clear_received();

private:
    void run();
    void answer(const std::string& command);

    std::string serial_number_;
    script script_;
    int master_ = -1;
    int slave_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::filesystem::path slave_path_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace meter_commands_test
