// brellan-cli capture and profile: the Flash Capture page's captures and Capture + Profile. One
// meter is the window's selected-meter capture, several --meter options its checked-meters capture,
// with their own texts. Every results row is printed as the line the recording file gets, and the
// file gets exactly what the window's recording writes; --auto-range steps along the range ladder
// after each capture as Range Selection 0 does.
#include "cli/chart_pictures.h"
#include "cli/command_support.h"
#include "cli/feed_options.h"
#include "cli/json_text.h"
#include "cli/lost_meters.h"
#include "cli/option_checks.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"
#include "reports/core.h"
#include "station_feed/payloads.h"
#include "workflows/device_panel_actions.h"
#include "workflows/feed_values.h"
#include "workflows/flash_capture_decisions.h"
#include "workflows/flash_capture_steps.h"
#include "workflows/flash_profile_decisions.h"
#include "workflows/flash_profile_downloads.h"
#include "workflows/recording_file.h"
#include "workflows/system_format_locale.h"

#include <CLI/CLI.hpp>
#include <QLocale>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ostream>
#include <span>

namespace Brellan::cli {

namespace {

// How often a repeated capture whose meters are all lost looks for them.
constexpr int lost_meter_look_ms = 100;

void add_flash_setup_options(CLI::App& app, options& o) {
    app.add_option("--meter", o.meters,
                   "meter id; repeat it to capture several meters at once, as the checked meters "
                   "(default: the first meter found)");
    app.add_option("--trigger", o.trigger, "trigger source")
        ->check(CLI::IsMember({"manual", "in", "out", "level"}))
        ->capture_default_str();
    app.add_option("--edge", o.edge,
                   "edge of Trigger In or Trigger Out (default: the box's first item, low-to-high for in, "
                   "high-to-low for out)")
        ->check(CLI::IsMember({"low-to-high", "high-to-low"}));
    app.add_option("--offset-ms", o.offset_ms,
                   "prelay (in, level: sample time ahead of the trigger) or delay (out: after the trigger, "
                   "before sampling), 0 to 20 ms")
        ->check(whole_number(0, 20))
        ->capture_default_str();
    app.add_option("--min-level", o.min_level,
                   "Minimum Light Level of the level trigger (a number, e.g. 1.5e-3)")
        ->check(CLI::Number);
    app.add_option("--timeout", o.timeout_secs, "Trigger Timeout, 1 to 300 s")
        ->check(whole_number(1, 300))
        ->capture_default_str();
    app.add_option("--duration-ms", o.duration_ms, "Integration Time, 1 to 40000 ms")
        ->check(whole_number(1, 40000))
        ->capture_default_str();
    app.add_flag("--only-above-min", o.only_above_min, "Only Save Above Minimum Light Level");
    app.add_option("--range", o.start_range,
                   "Range Selection 1 to 12 to capture on, set first as the Range Selection box sets it "
                   "(default 1, the range the window puts every meter on at start)")
        ->check(whole_number(1, 12))
        ->capture_default_str();
    app.add_flag("--auto-range", o.auto_range,
                 "Range Selection 0, \"(0) Auto-Range Next\": after each capture the meter steps along "
                 "the range ladder, from --range on, so that the next flash falls between 5 % and 95 % of "
                 "range");
}

bool same_text(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The index of the edge in an edge box: the box's first item unless another is named.
int edge_index(const std::array<const char*, 2>& items, const std::string& edge) {
    if (!edge.empty() && same_text(items[1], edge)) {
        return 1;
    }
    return 0;
}

// The Flash Setup page the options describe. The numbers on a command line are written the C way
// whatever the user's locale, so the minimum light level is read so.
capture_settings settings_of(const context& ctx, capture_scope scope, bool save_to_flash) {
    const options& o = ctx.opt;
    flash_setup_values v;
    if (o.trigger == "in") {
        v.trigger = trigger_source::trigger_in;
    } else if (o.trigger == "out") {
        v.trigger = trigger_source::trigger_out;
    } else if (o.trigger == "level") {
        v.trigger = trigger_source::light_level;
    } else {
        v.trigger = trigger_source::manual;
    }
    v.trigger_in_edge_index = edge_index(trigger_in_edge_items, o.edge);
    v.trigger_out_edge_index = edge_index(trigger_out_edge_items, o.edge);
    v.trigger_in_prelay_ms = o.offset_ms;
    v.trigger_out_delay_ms = o.offset_ms;
    v.light_level_prelay_ms = o.offset_ms;
    v.min_light_level_text = QString::fromStdString(o.min_level);
    v.time_out_secs = o.timeout_secs;
    v.integration_time = o.duration_ms;
    v.only_save_above_min = o.only_above_min;
    const capture_settings_reading r = read_capture_settings(v, scope, false, QLocale::c());
    for (const auto& message : {r.light_level_message, r.integration_time_message}) {
        if (message) {
            ctx.err << *message << '\n';
        }
    }
    capture_settings s = r.settings;
    s.capture_to_flash = save_to_flash ? 1 : 0;
    return s;
}

// The meters, their range set first as the Range Selection box sets it.
struct flash_meters {
    meter_session session;
    std::vector<std::string> ids;
    capture_scope scope = capture_scope::selected_meter;
};

std::optional<flash_meters> prepare_meters(const context& ctx) {
    auto addressed = discover_addressed_meters(ctx);
    if (!addressed) {
        return std::nullopt;
    }
    flash_meters m{std::move(addressed->session), std::move(addressed->ids), capture_scope::selected_meter};
    zorvik_interface& link = *m.session.link;
    const device_panel::range_setting range = *device_panel::fixed_range_of_index(ctx.opt.start_range);
    if (m.ids.size() == 1) {
        if (!device_panel::set_selected_meter_range(link, m.ids.front(), range)) {
            ctx.err << device_panel::range_error_text << '\n';
            return std::nullopt;
        }
    } else {
        m.scope = capture_scope::checked_meters;
        if (!device_panel::set_checked_meters_range(link, m.ids, range)) {
            ctx.err << device_panel::checked_range_error_text << '\n';
            return std::nullopt;
        }
    }
    return m;
}

std::vector<std::string> results_headers() {
    return {results_column_headers.begin(), results_column_headers.end()};
}

// Where the results rows go: standard output as recording lines (or JSON), and the recording file
// when one is open.
class results_output {
public:
    // `progress`, when given, is a progress line on standard error that goes before each row is
    // printed (both streams are often the same terminal).
    explicit results_output(const context& ctx, terminal_progress* progress = nullptr)
        : ctx_(ctx), progress_(progress), locale_(system_format_locale()) {}

    // Opens FILE to append to it, with the header line when it is new. False after a message.
    bool open(const std::string& path) {
        bool was_empty = false;
        auto failure = file_.open_appending(path, was_empty);
        if (!failure && was_empty) {
            failure = file_.write_line(recording_header_line(results_headers()));
        }
        if (failure) {
            file_.close();
            ctx_.err << "Error starting save function.\n";
            return false;
        }
        return true;
    }
    void print_header() const {
        if (!ctx_.opt.json) {
            ctx_.out << escape_control_characters(recording_header_line(results_headers())) << '\n';
        }
    }

    // One row: printed, and written to the file when `record` (the window's recording takes the rows of
    // good selected-meter captures and every row of a checked-meters capture).
    void row(const results_row& cells, double code, bool record,
             const std::optional<flash_summary>& figures = std::nullopt) {
        const auto now = std::chrono::system_clock::now();
        const std::vector<std::string> fields(cells.begin(), cells.end());
        const std::string line = recording_line(local_date_time_of(now), fields, locale_);
        clear_progress();
        std::string payload;
        const std::string serial =
            link != nullptr ? feed_serial_number(*link, cells[meter_column]) : cells[meter_column];
        if (ctx_.opt.json || feed != nullptr) {
            payload = feed::capture_payload(capture_values(now, serial, cells, figures, code));
        }
        if (feed != nullptr && link != nullptr) {
            feed->publish_meter(serial, feed::meter_topic_kind::capture, payload);
        }
        if (ctx_.opt.json) {
            ctx_.out << payload << '\n';
        } else {
            ctx_.out << escape_control_characters(line) << '\n';
        }
        if (output_failed(ctx_)) {
            writing_failed = true;
        }
        if (record && file_.is_open()) {
            if (const auto failure = file_.write_line(line)) {
                const std::filesystem::path path = file_.path();
                file_.close();
                ctx_.err << "Error writing to file \"" << escape_control_characters(path.string())
                         << "\": " << *failure << ".\r\nSaving to file has stopped.\n";
                writing_failed = true;
            }
        }
    }

    bool close() {
        const std::filesystem::path path = file_.path();
        if (const auto failure = file_.close()) {
            ctx_.err << "Error closing file \"" << escape_control_characters(path.string())
                     << "\": " << *failure << ".\r\nThe last lines may not have been saved.\n";
            return false;
        }
        return true;
    }

    // Erases the progress line, before a row or a message.
    void clear_progress() const {
        if (progress_ != nullptr) {
            progress_->clear();
        }
    }

    const format_locale& locale() const { return locale_; }
    // A row failed or a capture did not start.
    bool capture_failed = false;
    // The file stopped taking lines or standard output failed.
    bool writing_failed = false;
    // Where the rows are published too, and the link whose records give the meters' serial numbers.
    feed::feed_publisher* feed = nullptr;
    const zorvik_interface* link = nullptr;

private:
    const context& ctx_;
    terminal_progress* progress_;
    format_locale locale_;
    recording_file file_;
};

// One capture of the meters, as the window's capture of the selected meter or of the checked meters
// makes it. Returns what those return: 0 after a good capture of the selected meter, or when the
// checked meters' last one was read back; otherwise the failure's code.
int32_t capture_round(const context& ctx, flash_meters& m, const capture_settings& s, results_output& out) {
    zorvik_interface& link = *m.session.link;
    const bool auto_range = ctx.opt.auto_range;
    // A meter that went away has its failure row; why it failed is said once, as its loss ("<meter
    // id>: connection lost"), not as an error of every capture while it is away.
    const auto lost = [&link](const std::string& id) {
        return link.reconnect_lost_meters() && link.is_lost(id);
    };
    if (m.scope == capture_scope::selected_meter) {
        const std::string& id = m.ids.front();
        const meter_capture c = capture_meter(link, id, s);
        if (c.good()) {
            out.row(good_results_row(id, c.summary, c.resistor, c.sensitivity, out.locale()), 0, true,
                    c.summary);
            if (const auto warning = percent_warning(c.summary.percent_of_range, m.scope, auto_range)) {
                ctx.err << *warning << '\n';
            }
            if (auto_range) {
                apply_auto_range_step(link, id, c.summary.percent_of_range);
            }
            return 0;
        }
        const capture_failure failure = capture_failure_for(c.code, m.scope, out.locale());
        out.row(failed_results_row(id, failure.word, c.resistor, c.sensitivity), c.code, false);
        if (!lost(id)) {
            ctx.err << failure.label << '\n';
        }
        if (failure.auto_range_down && auto_range) {
            apply_auto_range_step(link, id, 100);
        }
        out.capture_failed = true;
        return result_as_code(c.code);
    }

    const double started = start_capture_of_meters(link, m.ids, s);
    out.clear_progress();
    if (started != 0) {
        ctx.err << "Generic error attempting to capture flash from one or more devices.\n";
        out.capture_failed = true;
        return result_as_code(started);
    }
    // The rows go out together once all are read, as the window records its grid.
    struct round_row {
        results_row cells;
        double code;
        std::optional<flash_summary> figures;
        // A lost meter's failed row is printed but is no measurement: the file gets no line for it,
        // as the window's recording does.
        bool record = true;
    };
    std::vector<round_row> rows;
    double last = 0;
    for (const std::string& id : m.ids) {
        const meter_capture c = read_back_capture(link, id);
        last = c.read_back_result;
        if (!c.good()) {
            const capture_failure failure = capture_failure_for(c.code, m.scope, out.locale());
            rows.push_back({failed_results_row(id, failure.word, c.resistor, c.sensitivity), c.code,
                            std::nullopt, !lost(id)});
            if (!lost(id)) {
                ctx.err << failure.label << '\n';
            }
            if (failure.auto_range_down && auto_range) {
                apply_auto_range_step(link, id, 100);
            }
            out.capture_failed = true;
            continue;
        }
        rows.push_back(
            {good_results_row(id, c.summary, c.resistor, c.sensitivity, out.locale()), 0, c.summary});
        if (auto_range) {
            apply_auto_range_step(link, id, c.summary.percent_of_range);
        }
        if (const auto warning = percent_warning(c.summary.percent_of_range, m.scope, auto_range)) {
            ctx.err << *warning << '\n';
        }
    }
    for (const auto& r : rows) {
        out.row(r.cells, r.code, r.record, r.figures);
    }
    return result_as_code(last);
}

// The CSV file and the picture, each as its own path allows (as peaks writes them): a table that
// cannot be saved still leaves the chart to be drawn.
bool write_profile(const context& ctx, const flash_profile::profile& p) {
    bool ok = true;
    if (core::write_datagridview_to_file(ctx.opt.csv, p, true) != 0) {
        ctx.err << flash_profile::save_failed_text << '\n';
        ok = false;
    }
    if (!ctx.opt.plot.empty()) {
        if (const auto failure = plot_profile(ctx.opt.plot, p)) {
            ctx.err << *failure << '\n';
            ok = false;
        }
    }
    return ok;
}

void print_info_text(const context& ctx, std::size_t meters) {
    if (const auto text = flash_profile::info_text(ctx.opt.trigger == "manual", ctx.opt.trigger == "level",
                                                   ctx.opt.only_above_min, meters)) {
        ctx.err << *text << '\n';
    }
}

// The download of the selected meter's samples after its capture, and the profile file. A meter
// that went away during the download is named as lost: the message of a download without data
// would send the user to its factors and triggers.
int profile_of_meter(const context& ctx, zorvik_interface& link, const std::string& id,
                     lost_meter_reports& lost) {
    terminal_progress progress(ctx);
    flash_profile::single_download d = flash_profile::download_meter(link, id, &progress);
    if (d.result != 0) {
        progress.clear();
        if (!lost.report_losses(ctx.err)) {
            ctx.err << flash_profile::failed_download_text(id, d.result) << '\n';
        }
        return exit_failure;
    }
    std::vector<flash_profile::meter_download> downloads;
    downloads.push_back(std::move(d.meter));
    const flash_profile::profile p(std::move(downloads));
    print_info_text(ctx, 1);
    return write_profile(ctx, p) ? exit_ok : exit_failure;
}

// One download for all the meters at once, after their capture, and the profile file. A meter lost
// during the download is what failed it or left its column empty, and is named so; the profile of
// the others is still written when the download came through.
int profile_of_meters(const context& ctx, zorvik_interface& link, const std::vector<std::string>& ids,
                      lost_meter_reports& lost) {
    terminal_progress progress(ctx);
    flash_profile::checked_download d = flash_profile::download_meters(link, ids, &progress);
    progress.clear();
    const bool some_lost = lost.report_losses(ctx.err);
    const std::size_t meters = ids.size();
    const flash_profile::download_verdict verdict =
        flash_profile::checked_download_verdict(d.result, d.meters);
    if (verdict.message && !some_lost) {
        ctx.err << *verdict.message << '\n';
    }
    if (!verdict.go_on) {
        return exit_failure;
    }
    const flash_profile::profile p(std::move(d.meters));
    print_info_text(ctx, meters);
    bool ok = write_profile(ctx, p) && !some_lost;
    if (some_lost) {
        // The lost meters were named above; a meter still here that brought no data is named too.
        bool lacks_data = false;
        for (int k = 0; k < p.meter_count(); ++k) {
            const auto& meter = p.meter(static_cast<std::size_t>(k));
            lacks_data = lacks_data ||
                         (p.values(static_cast<std::size_t>(k)).empty() && !link.is_lost(meter.meter_id));
        }
        if (lacks_data) {
            ctx.err << flash_profile::no_data_text << '\n';
        }
    } else if (p.some_meter_lacks_data()) {
        ctx.err << flash_profile::missing_data_text(p) << '\n';
        ok = false;
    }
    return ok && !verdict.message ? exit_ok : exit_failure;
}

} // namespace

void add_capture_options(CLI::App& app, options& o) {
    add_flash_setup_options(app, o);
    app.add_option("--repeat", o.repeat, "captures, one after another")
        ->check(whole_number(1, 1000000))
        ->capture_default_str();
    app.add_option("--csv", o.csv,
                   "append the results rows to FILE as the window's recording file does (a new file gets "
                   "the header line first)")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "one JSON object per results row");
    app.add_flag("--reconnect", o.reconnect,
                 "with --repeat: a meter that is unplugged gets failure rows until it returns, and no line "
                 "in the --csv file");
    add_feed_options(app, o);
    app.footer("SIGINT or SIGTERM ends a --repeat run after the capture under way (which waits up to its "
               "--timeout for a trigger), the file closed with every line, and exit status 0 (1 only when "
               "a line could not be written or published).");
}

int run_capture(const context& ctx) {
    const feed_start feed = start_feed(ctx);
    if (feed.failed) {
        return exit_failure;
    }
    auto m = prepare_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    const capture_settings s = settings_of(ctx, m->scope, false);
    terminal_progress progress(ctx);
    results_output out(ctx, &progress);
    out.feed = feed.publisher.get();
    out.link = m->session.link.get();
    if (!ctx.opt.csv.empty() && !out.open(ctx.opt.csv)) {
        return exit_failure;
    }
    out.print_header();
    // A signal ends the run after the capture under way, which may wait up to its trigger timeout.
    const stop_signals stop_on_signal;
    lost_meter_reports lost(*m->session.link, ctx.opt.reconnect);
    for (int k = 1; k <= ctx.opt.repeat && !stop_signals::requested(); ++k) {
        // Shown while the capture waits for its flash, erased before its rows.
        progress.step_of("capture", k, ctx.opt.repeat);
        capture_round(ctx, *m, s, out);
        lost.update(ctx.err);
        if (ctx.output_error_reported) {
            break;
        }
        // With every meter of the run away a capture fails at once: the run waits for one to come
        // back, looking for them often enough for a prompt return, instead of running through its
        // captures as failure rows.
        while (k < ctx.opt.repeat && lost.all_lost(m->ids) && !stop_signals::wait(lost_meter_look_ms)) {
            lost.update(ctx.err);
        }
    }
    progress.clear();
    const bool closed = out.close();
    const bool delivered = finish_feed(ctx, feed.publisher.get());
    // A run ended by a signal ends as asked: its failed captures are in its rows (a lost meter's
    // among them), and only a file, an output or a feed that did not take everything fails it.
    const bool failed = out.writing_failed || (out.capture_failed && !stop_signals::requested());
    return failed || !closed || !delivered ? exit_failure : exit_ok;
}

void add_profile_options(CLI::App& app, options& o) {
    add_flash_setup_options(app, o);
    app.add_option("--csv", o.csv, "write the profile to FILE (replacing it), as Save Data To File does")
        ->type_name("FILE")
        ->required();
    app.add_option("--plot", o.plot,
                   "draw the profile's chart into FILE (replacing it), as the window draws it: PNG, SVG or "
                   "PDF by the extension")
        ->type_name("FILE")
        ->check(picture_file_name());
}

int run_profile(const context& ctx) {
    auto m = prepare_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    const capture_settings s = settings_of(ctx, m->scope, true);
    results_output out(ctx);
    out.print_header();
    zorvik_interface& link = *m->session.link;
    // The link marks a meter whose line fails as lost, so that the loss is named as the cause;
    // nothing looks for it again.
    lost_meter_reports lost(link, true);
    if (capture_round(ctx, *m, s, out) != 0) {
        lost.report_losses(ctx.err);
        return exit_failure;
    }
    return m->scope == capture_scope::selected_meter ? profile_of_meter(ctx, link, m->ids.front(), lost)
                                                     : profile_of_meters(ctx, link, m->ids, lost);
}

} // namespace Brellan::cli
