// brellan-cli peaks: a run of the Repeating Profile page on one meter, at the light-level preset's
// resistor and back on the meter's own afterwards; its table saved as the page's Save Data To File
// writes it, its three result boxes printed.
#include "cli/chart_pictures.h"
#include "cli/command_support.h"
#include "cli/feed_options.h"
#include "cli/option_checks.h"
#include "cli/terminal_text.h"
#include "repeating_profile/peak_feed_values.h"
#include "repeating_profile/peak_run.h"
#include "reports/core.h"
#include "station_feed/payloads.h"
#include "workflows/feed_values.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

namespace Brellan::cli {

void add_peaks_options(CLI::App& app, options& o) {
    app.add_option("--meter", o.meter, "meter id (default: the first meter found)");
    app.add_flag("--fall", o.fall, "capture a fall (a valley) instead of a rise");
    app.add_option("--factor", o.peak_factor, "multiplier for a rise, divisor for a fall, 2 to 100")
        ->check(whole_number(2, 100))
        ->capture_default_str();
    app.add_option("--timeout", o.peak_timeout_secs,
                   "seconds to wait for a pulse, 0 to 100; 0 waits without limit")
        ->check(whole_number(0, 100))
        ->capture_default_str();
    app.add_option("--count", o.peak_count, "number of captures, 1 to 1000")
        ->check(whole_number(1, 1000))
        ->capture_default_str();
    app.add_option("--capture-ms", o.capture_time_ms, "length of one capture, 5 to 1000 ms")
        ->check(whole_number(5, 1000))
        ->capture_default_str();
    app.add_option("--preset", o.preset, "light level: high (1 mA range), medium (3 uA), low (300 nA)")
        ->check(CLI::IsMember({"high", "medium", "low"}))
        ->capture_default_str();
    // Required, so run_peaks can write the table without testing for an empty name, unlike --plot.
    app.add_option("--csv", o.csv, "write the run's table to FILE (replacing it)")
        ->type_name("FILE")
        ->required();
    app.add_option("--plot", o.plot,
                   "draw the run's chart into FILE (replacing it), as the window draws it: PNG, SVG or PDF "
                   "by the extension")
        ->type_name("FILE")
        ->check(picture_file_name());
    app.add_flag("--json", o.json, "the result as one JSON object");
    add_feed_options(app, o);
    app.footer("Prints the integral over all peaks, the number of peaks and their frequency, tab-separated.");
}

int run_peaks(const context& ctx) {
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
    const peak_preset preset = ctx.opt.preset == "low"      ? peak_preset::low_light
                               : ctx.opt.preset == "medium" ? peak_preset::medium_light
                                                            : peak_preset::high_light;
    const int peak_type = ctx.opt.fall ? peak_type_rise + 1 : peak_type_rise;
    peak_run_settings settings;
    settings.multiplier = peak_multiplier(peak_type, ctx.opt.peak_factor);
    settings.timeout_secs = ctx.opt.peak_timeout_secs;
    settings.capture_count = ctx.opt.peak_count;
    settings.capture_time_ms = ctx.opt.capture_time_ms;

    const std::vector<std::string> ids{meter};
    peak_run run(ids.size());
    peak_table table(ids);
    double last_read_secs = 0;
    // Every point charted, as the window's chart shows the run.
    std::vector<double> charted_times, charted_levels;
    terminal_progress progress(ctx);
    const int result = run_at_resistor(link, meter, peak_preset_resistor(preset), [&] {
        return run_peak_captures(link, ids, settings, run, [&](const peak_capture_update& update) {
            table.add(update);
            charted_times.insert(charted_times.end(), update.time.begin(), update.time.end());
            charted_levels.insert(charted_levels.end(), update.light.begin(), update.light.end());
            last_read_secs = update.tc_secs;
            progress.step_of("capture", update.capture + 1, settings.capture_count);
        });
    });
    progress.clear();

    int status = exit_ok;
    if (result != 0) {
        const std::string text = peak_run_error_text(result, peak_type);
        ctx.err << (text.empty() ? "Run ended with result " + std::to_string(result) + "." : text) << '\n';
        status = exit_failure;
    }
    if (core::write_datagridview_to_file(ctx.opt.csv, table, true) != 0) {
        ctx.err << "Error saving file.\n";
        status = exit_failure;
    }
    if (!ctx.opt.plot.empty()) {
        if (const auto failure = plot_peaks(ctx.opt.plot, meter, charted_times, charted_levels)) {
            ctx.err << *failure << '\n';
            status = exit_failure;
        }
    }
    const std::string frequency = run.frequency_text(last_read_secs);
    const std::string serial = feed_serial_number(link, meter);
    const std::string payload = feed::peaks_payload(
        peaks_values_of(run, last_read_secs, std::chrono::system_clock::now(), meter, serial));
    if (feed.publisher) {
        feed.publisher->publish_meter(serial, feed::meter_topic_kind::peaks, payload);
    }
    if (ctx.opt.json) {
        ctx.out << payload << '\n';
    } else {
        ctx.out << run.integral_text() << '\t' << run.count_text() << '\t' << frequency << '\n';
    }
    if (!finish_feed(ctx, feed.publisher.get())) {
        status = exit_failure;
    }
    return status;
}

} // namespace Brellan::cli
