// brellan-cli read: the live reading of one meter, as the window's live loop takes and shows it. Each
// cycle reads the current and the light level (both, whichever is shown), decides the display text
// with the window's rule and prints it with a time stamp and the raw value. Stopped by its count or
// by SIGINT or SIGTERM, after which the log file is closed cleanly.
#include "cli/command_support.h"
#include "cli/json_text.h"
#include "cli/lost_meters.h"
#include "cli/terminal_text.h"
#include "meter_link/result_codes.h"
#include "workflows/live_display.h"
#include "workflows/recording_file.h"
#include "workflows/system_format_locale.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <unistd.h>

namespace Brellan::cli {

namespace {

// The window's message when a reading cannot be read or written, which ends its live loop.
constexpr char read_write_error_text[] =
    "Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.";

// A signal ends the loop at the next wait: its handler writes a byte into this pipe, which the wait
// between readings polls.
int stop_pipe[2] = {-1, -1};
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

// SIGINT and SIGTERM stop the loop instead of the process while a read runs.
class stop_signals {
public:
    stop_signals() {
        stop_requested = 0;
        if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            stop_pipe[0] = stop_pipe[1] = -1;
        }
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &old_int_);
        ::sigaction(SIGTERM, &action, &old_term_);
    }
    ~stop_signals() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
        for (int& fd : stop_pipe) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    // Waits `ms` or until a stop signal came; true when one did.
    static bool wait(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_requested) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{stop_pipe[0], POLLIN, 0};
            ::poll(&p, stop_pipe[0] >= 0 ? 1 : 0, static_cast<int>(left.count()));
        }
        return stop_requested != 0;
    }

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// "dd-MMM-yyyy HH:mm:ss.fff" in local time, with the user's month names.
std::string time_stamp_now(const format_locale& locale) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    const local_date_time t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(ms));
    return format_line_time_stamp(t, locale) + fraction.data();
}

} // namespace

void add_read_options(CLI::App& app, options& o) {
    app.add_option("--meter", o.meter, "meter id (default: the first meter found)");
    app.add_flag("--light", o.light, "show the light level instead of the current");
    app.add_option("--count", o.count, "number of readings; 0 reads until SIGINT or SIGTERM")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--interval-ms", o.interval_ms, "wait between readings, in milliseconds")
        ->check(CLI::Range(0, 3600000))
        ->capture_default_str();
    app.add_option("--decimals", o.decimals, "decimals of the mantissa, 1 to 3")
        ->check(CLI::Range(1, 3))
        ->capture_default_str();
    app.add_option("--csv", o.csv, "append the lines to FILE as comma-separated lines")->type_name("FILE");
    app.add_flag("--json", o.json, "one JSON object per reading");
    app.add_flag("--reconnect", o.reconnect,
                 "keep reading when the meter is unplugged, and go on when it returns");
}

int run_read(const context& ctx) {
    const auto m = discover_addressed_meter(ctx);
    if (!m) {
        return exit_failure;
    }
    zorvik_interface& link = *m->session.link;
    const std::string& meter = m->id;
    record_resistor_in_use(link, meter);

    recording_file log;
    if (!ctx.opt.csv.empty()) {
        bool was_empty = false;
        if (const auto failure = log.open_appending(ctx.opt.csv, was_empty)) {
            ctx.err << "Error opening file \"" << escape_control_characters(ctx.opt.csv) << "\": " << *failure
                    << ".\n";
            return exit_failure;
        }
    }

    const format_locale locale = system_format_locale();
    const int32_t task = ctx.opt.light ? live_display_light_level : live_display_current;
    const stop_signals signals;
    lost_meter_reports lost(link, ctx.opt.reconnect);
    std::string shown; // the display keeps its text when a reading gives no new one
    int status = exit_ok;
    for (int n = 0; ctx.opt.count == 0 || n < ctx.opt.count; ++n) {
        if (n > 0 && stop_signals::wait(ctx.opt.interval_ms)) {
            break;
        }
        const double current = link.getcurrent(meter);
        const double light_level = link.getlightlevel(meter);
        lost.update(ctx.err);
        if (current == result_code::transport_failure || light_level == result_code::transport_failure) {
            if (lost.on()) {
                continue; // no reading while the meter is away; the count goes on
            }
            ctx.err << read_write_error_text << '\n';
            status = exit_failure;
            break;
        }
        const live_display_choice choice =
            choose_live_display(link.get_flash_feedback_resistor_number(meter), current, light_level, task);
        if (const auto text = live_display_text(choice, ctx.opt.decimals)) {
            shown = *text;
        }
        const double raw = ctx.opt.light ? light_level : current;
        const std::string time = time_stamp_now(locale);
        if (ctx.opt.json) {
            ctx.out << json_object().text("time", time).text("text", shown).number("value", raw).str()
                    << '\n';
        } else {
            ctx.out << time << '\t' << shown << '\t' << value_text(raw) << '\n';
        }
        ctx.out.flush();
        if (log.is_open()) {
            if (const auto failure = log.write_line(time + "," + shown + "," + value_text(raw))) {
                ctx.err << "Error writing to file \"" << escape_control_characters(log.path().string())
                        << "\": " << *failure << ".\n";
                status = exit_failure;
                break;
            }
        }
        if (stop_requested) {
            break;
        }
    }
    if (const auto failure = log.close()) {
        ctx.err << "Error closing file \"" << escape_control_characters(log.path().string())
                << "\": " << *failure << ".\n";
        status = exit_failure;
    }
    return status;
}

} // namespace Brellan::cli
