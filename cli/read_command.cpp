// brellan-cli read: the live reading of one meter, as the window's live loop takes and shows it. Each
// cycle reads the current and the light level (both, whichever is shown), decides the display text
// with the window's rule and prints it with a time stamp and the raw value. Stopped by its count, by
// SIGINT or SIGTERM (after which the log file is closed cleanly), or by the first line that standard
// output does not take.
#include "cli/command_support.h"
#include "cli/feed_options.h"
#include "cli/json_text.h"
#include "cli/lost_meters.h"
#include "cli/option_checks.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"
#include "meter_link/result_codes.h"
#include "station_feed/payloads.h"
#include "workflows/live_display.h"
#include "workflows/recording_file.h"
#include "workflows/system_format_locale.h"

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <ostream>

namespace Brellan::cli {

namespace {

// The window's message when a reading cannot be read or written, which ends its live loop.
constexpr char read_write_error_text[] =
    "Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.";

// "dd-MMM-yyyy HH:mm:ss.fff" in local time, with the user's month names.
std::string csv_time_stamp(std::chrono::system_clock::time_point t, const format_locale& locale) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(ms));
    return format_line_time_stamp(local_date_time_of(t), locale) + fraction.data();
}

} // namespace

void add_read_options(CLI::App& app, options& o) {
    app.add_option("--meter", o.meter, "meter id (default: the first meter found)");
    app.add_flag("--light", o.light, "show the light level instead of the current");
    app.add_option("--count", o.count, "number of readings; 0 reads until SIGINT or SIGTERM")
        ->check(whole_number(0, std::numeric_limits<int>::max()))
        ->capture_default_str();
    app.add_option("--interval-ms", o.interval_ms, "wait between readings, in milliseconds")
        ->check(whole_number(0, 3600000))
        ->capture_default_str();
    app.add_option("--decimals", o.decimals, "decimals of the mantissa, 1 to 3")
        ->check(whole_number(1, 3))
        ->capture_default_str();
    app.add_option("--csv", o.csv, "append the lines to FILE as comma-separated lines")->type_name("FILE");
    app.add_flag("--json", o.json,
                 "one JSON object per reading, naming the meter and the reading; a result code such as "
                 "\"Need Factor\" gives the value null");
    app.add_flag("--reconnect", o.reconnect,
                 "keep reading when the meter is unplugged, and go on when it returns");
    add_feed_options(app, o);
    app.footer("Prints a time stamp, the display text and the raw value of each reading, tab-separated. "
               "SIGINT or SIGTERM ends the readings after the one under way, the file closed with every "
               "line, and exit status 0.");
}

int run_read(const context& ctx) {
    const feed_start feed = start_feed(ctx);
    if (feed.failed) {
        return exit_failure;
    }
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
    const std::string serial_number =
        link.zorvik[static_cast<std::size_t>(link.find_meter(meter))].serial_number;
    const stop_signals stop_on_signal;
    lost_meter_reports lost(link, ctx.opt.reconnect);
    std::string shown; // the display keeps its text when a reading gives no new one
    int status = exit_ok;
    for (int n = 0; ctx.opt.count == 0 || n < ctx.opt.count; ++n) {
        if (n > 0 && stop_signals::wait(ctx.opt.interval_ms)) {
            break;
        }
        lost.update(ctx.err); // a meter back since the last reading is read in this one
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
        const auto now = std::chrono::system_clock::now();
        const std::string time = csv_time_stamp(now, locale);
        std::string payload;
        if (ctx.opt.json || feed.publisher) {
            payload = feed::reading_payload({now, meter, serial_number, ctx.opt.light, shown, raw});
        }
        if (feed.publisher) {
            feed.publisher->publish_meter(serial_number, feed::meter_topic_kind::reading, payload);
        }
        if (ctx.opt.json) {
            ctx.out << payload << '\n';
        } else {
            ctx.out << time << '\t' << shown << '\t' << value_text(raw) << '\n';
        }
        if (output_failed(ctx)) {
            status = exit_failure;
            break;
        }
        if (log.is_open()) {
            if (const auto failure = log.write_line(time + "," + shown + "," + value_text(raw))) {
                ctx.err << "Error writing to file \"" << escape_control_characters(log.path().string())
                        << "\": " << *failure << ".\n";
                status = exit_failure;
                break;
            }
        }
        if (stop_signals::requested()) {
            break;
        }
    }
    if (const auto failure = log.close()) {
        ctx.err << "Error closing file \"" << escape_control_characters(log.path().string())
                << "\": " << *failure << ".\n";
        status = exit_failure;
    }
    if (!finish_feed(ctx, feed.publisher.get())) {
        status = exit_failure;
    }
    return status;
}

} // namespace Brellan::cli
