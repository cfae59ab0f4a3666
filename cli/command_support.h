// What brellan-cli's commands share: discovery with its reports, the choice of meters, texts of
// values, progress on a terminal, and each command's option set-up and run function for the table in
// cli_commands.cpp.
#pragma once

#include "cli/cli_commands.h"
#include "meter_commands/progress_display.h"
#include "reports/dotnet_format.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Brellan::cli {

// The meters a command talks to, discovery run.
struct meter_session {
    std::unique_ptr<zorvik_interface> link;
    std::vector<std::string> ids; // every meter found, in record order
};

// Discovery as start-up runs it. Prints on standard error which list could not be used and why, and
// "No Devices Detected." when no meter answered (then nothing is returned).
std::optional<meter_session> discover_meters(const context& ctx);

// Discovery, then the meters a command addresses: the ids given with --meter, in their order (each
// must be registered), or the first meter found. Nothing, after a message, when no meter answered or
// an id is not registered.
struct addressed_meters {
    meter_session session;
    std::vector<std::string> ids;
    bool several() const { return ids.size() > 1; }
};
std::optional<addressed_meters> discover_addressed_meters(const context& ctx);
// The same for a command of one meter: the --meter id, or the first meter found.
struct addressed_meter {
    meter_session session;
    std::string id;
};
std::optional<addressed_meter> discover_addressed_meter(const context& ctx);

// Flushes standard output; true when it cannot be written (a full disk, a closed reader that does not
// end the process with SIGPIPE), after "brellan-cli: write error: <reason>" on standard error, said
// once. A command that prints line by line checks this after each line and stops at the first error.
bool output_failed(const context& ctx);

// The moment in the machine's local time, to the second, for the lines of the window's files.
local_date_time local_date_time_of(std::chrono::system_clock::time_point t);

// A value as the shortest text that reads back to 15 significant digits: "-999", "0.5", "1.5e-07".
std::string value_text(double value);

// Progress of long work on standard error, one line rewritten in place; silent unless standard error
// is a terminal. Standard output is often the same terminal: a command erases the line (clear) before
// it prints a result or a message, so that no line starts behind the progress text.
class terminal_progress final : public progress_display {
public:
    explicit terminal_progress(const context& ctx) : ctx_(ctx) {}
    ~terminal_progress() override { clear(); }
    terminal_progress(const terminal_progress&) = delete;
    terminal_progress& operator=(const terminal_progress&) = delete;
    void set_label_text(const std::string& text) override;
    void show_bar(int minimum, int maximum, int value, int step) override;
    void step_bar() override;
    // Ends the bar's line: its last text stays on the terminal.
    void hide_bar() override;
    // "<what> <k> of <n>" for runs of several steps.
    void step_of(const std::string& what, int k, int n);
    // Erases the line, when one is shown.
    void clear();

private:
    void draw();
    void write(std::string text);
    const context& ctx_;
    std::string label_;
    std::string drawn_; // the line as last written
    int minimum_ = 0, maximum_ = 0, value_ = 0, step_ = 1;
    bool shown_ = false;
};

// The commands, by the file that holds them.
void add_read_options(CLI::App& app, options& o);
int run_read(const context& ctx);

void add_range_options(CLI::App& app, options& o);
int run_range(const context& ctx);
void add_zero_options(CLI::App& app, options& o);
int run_zero(const context& ctx);
void add_factor_options(CLI::App& app, options& o);
int run_factor(const context& ctx);
void add_bias_options(CLI::App& app, options& o);
int run_bias(const context& ctx);
void add_name_options(CLI::App& app, options& o);
int run_name(const context& ctx);
void add_erase_options(CLI::App& app, options& o);
int run_erase(const context& ctx);

void add_capture_options(CLI::App& app, options& o);
int run_capture(const context& ctx);
void add_profile_options(CLI::App& app, options& o);
int run_profile(const context& ctx);

void add_peaks_options(CLI::App& app, options& o);
int run_peaks(const context& ctx);

} // namespace Brellan::cli
