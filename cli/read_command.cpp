// brellan-cli read: live readings of one or more meters, as the window's live loop takes and shows
// them. Each cycle reads the current and the light level (both, whichever is shown), decides the
// display text with the window's rule and prints it with a time stamp and the raw value. Every meter
// has a reader of its own (station/meter_readers.h): meters on different serial ports are read at the
// same time, and a slow or lost meter holds up only itself. The lines are written by the readers' one
// delivery thread, so lines of different meters never mix. Stopped by the count of each meter, by
// SIGINT or SIGTERM (after which the log file is closed cleanly), or by the first line that standard
// output does not take.
#include "cli/command_support.h"
#include "cli/feed_options.h"
#include "cli/json_text.h"
#include "cli/option_checks.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"
#include "live_trend/live_readings_log.h"
#include "station/meter_readers.h"
#include "station_feed/payloads.h"
#include "workflows/recording_file.h"
#include "workflows/system_format_locale.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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
// The same for one of several meters: its readings end, the others' go on.
constexpr char meter_read_write_error_text[] = "Read or Write Error. Check Device Connectivity.";

// The header of a file of several meters' readings (a file of one meter's readings has none).
constexpr char several_meters_header[] = "Date-Time,Meter,Serial Number,Display,Value";

// "dd-MMM-yyyy HH:mm:ss.fff" in local time, with the user's month names.
std::string csv_time_stamp(std::chrono::system_clock::time_point t, const format_locale& locale) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(ms));
    return format_line_time_stamp(local_date_time_of(t), locale) + fraction.data();
}

// The meters to read: every one found (--all), those named (each once, in the order given), or the
// first one found.
std::optional<addressed_meters> meters_to_read(const context& ctx) {
    if (!ctx.opt.all_meters) {
        auto m = discover_addressed_meters(ctx);
        if (m) {
            std::vector<std::string> once;
            for (const std::string& id : m->ids) {
                if (std::find(once.begin(), once.end(), id) == once.end()) {
                    once.push_back(id);
                }
            }
            m->ids = std::move(once);
        }
        return m;
    }
    auto session = discover_meters(ctx);
    if (!session) {
        return std::nullopt;
    }
    std::vector<std::string> ids = session->ids;
    return addressed_meters{std::move(*session), std::move(ids)};
}

// What the readings become: lines on standard output, lines of the file, messages of the feed. Runs
// on the readers' delivery thread, one reading or event at a time.
class read_output {
public:
    read_output(const context& ctx, feed::feed_publisher* publisher, recording_file& log, bool several)
        : ctx_(ctx), publisher_(publisher), log_(log), several_(several), locale_(system_format_locale()) {}

    void set_readers(station::meter_readers* readers) { readers_ = readers; }
    int status() const { return status_; }

    void reading(const station::meter_reading& r) {
        if (ended_) {
            return;
        }
        const std::string time = csv_time_stamp(r.time, locale_);
        std::string payload;
        if (ctx_.opt.json || publisher_ != nullptr) {
            payload = feed::reading_payload(station::feed_values(r));
        }
        if (publisher_ != nullptr) {
            publisher_->publish_meter(r.serial_number, feed::meter_topic_kind::reading, payload);
        }
        if (ctx_.opt.json) {
            ctx_.out << payload << '\n';
        } else {
            if (several_) {
                ctx_.out << escape_control_characters(r.meter) << '\t';
            }
            ctx_.out << time << '\t' << r.text << '\t' << value_text(r.value) << '\n';
        }
        if (output_failed(ctx_)) {
            end(exit_failure);
            return;
        }
        if (log_.is_open()) {
            std::string line = time + ",";
            if (several_) {
                line += csv_field(r.meter) + "," + csv_field(r.serial_number) + ",";
            }
            line += r.text + "," + value_text(r.value);
            if (const auto failure = log_.write_line(line)) {
                ctx_.err << "Error writing to file \"" << escape_control_characters(log_.path().string())
                         << "\": " << *failure << ".\n";
                end(exit_failure);
            }
        }
    }

    void event(const station::meter_event& e) {
        using kind = station::meter_event_kind;
        const std::string id = escape_control_characters(e.meter);
        switch (e.kind) {
        case kind::lost:
            ctx_.err << id << ": connection lost\n";
            break;
        case kind::reconnected:
            ctx_.err << id << ": reconnected\n";
            break;
        case kind::failed:
            if (!ended_) {
                if (several_) {
                    ctx_.err << id << ": " << meter_read_write_error_text << '\n';
                } else {
                    ctx_.err << read_write_error_text << '\n';
                }
            }
            status_ = exit_failure;
            break;
        default:
            return;
        }
        ctx_.err.flush();
    }

private:
    // Stops every reader: the lines that are still delivered are not written.
    void end(int status) {
        status_ = status;
        ended_ = true;
        if (readers_ != nullptr) {
            readers_->request_stop();
        }
    }

    const context& ctx_;
    feed::feed_publisher* publisher_;
    recording_file& log_;
    bool several_;
    format_locale locale_;
    station::meter_readers* readers_ = nullptr;
    int status_ = exit_ok;
    bool ended_ = false;
};

} // namespace

void add_read_options(CLI::App& app, options& o) {
    auto* meter = app.add_option("--meter", o.meters,
                                 "meter id; repeat it to read several meters at once (default: the first "
                                 "meter found)");
    app.add_flag("--all", o.all_meters, "read every meter found, each at its own pace")->excludes(meter);
    app.add_flag("--light", o.light, "show the light level instead of the current");
    app.add_option("--count", o.count, "number of readings of each meter; 0 reads until SIGINT or SIGTERM")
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
    app.footer("Prints a time stamp, the display text and the raw value of each reading, tab-separated; "
               "with several meters each line starts with the meter id, and the file's lines hold the "
               "meter id and serial number after a header line. Meters on different serial ports are "
               "read at the same time; wireless meters take turns. SIGINT or SIGTERM ends the readings "
               "after the ones under way, the file closed with every line, and exit status 0.");
}

int run_read(const context& ctx) {
    const feed_start feed = start_feed(ctx);
    if (feed.failed) {
        return exit_failure;
    }
    const auto m = meters_to_read(ctx);
    if (!m) {
        return exit_failure;
    }
    zorvik_interface& link = *m->session.link;
    const bool several = m->ids.size() > 1;

    recording_file log;
    if (!ctx.opt.csv.empty()) {
        bool was_empty = false;
        if (const auto failure = log.open_appending(ctx.opt.csv, was_empty)) {
            ctx.err << "Error opening file \"" << escape_control_characters(ctx.opt.csv) << "\": " << *failure
                    << ".\n";
            return exit_failure;
        }
        if (several && was_empty) {
            if (const auto failure = log.write_line(several_meters_header)) {
                ctx.err << "Error writing to file \"" << escape_control_characters(log.path().string())
                        << "\": " << *failure << ".\n";
                return exit_failure;
            }
        }
    }

    link.set_reconnect_lost_meters(ctx.opt.reconnect);
    const stop_signals stop_on_signal;
    read_output output(ctx, feed.publisher.get(), log, several);
    int status = exit_ok;
    {
        station::reader_settings settings;
        settings.interval_ms = ctx.opt.interval_ms;
        settings.light = ctx.opt.light;
        settings.decimals = ctx.opt.decimals;
        settings.count = ctx.opt.count;
        station::meter_readers readers(
            link, settings, [&](const station::meter_reading& r) { output.reading(r); },
            [&](const station::meter_event& e) { output.event(e); });
        output.set_readers(&readers);
        readers.set_meters(m->ids);
        while (!readers.wait_until_done(std::chrono::milliseconds(0)) && !readers.stop_requested()) {
            if (stop_signals::wait(20)) {
                break;
            }
        }
        readers.stop();
        status = output.status();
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
