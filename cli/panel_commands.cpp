// brellan-cli range, zero, factor, bias, name and erase: the device panels' actions. One meter (the
// first found, or one --meter) is the window's Selected Device; several --meter options are its
// checked meters, in the order given. Same commands, same messages (on standard error).
#include "cli/command_support.h"
#include "cli/option_checks.h"
#include "cli/terminal_text.h"
#include "meter_link/reply_text.h"
#include "workflows/device_panel_actions.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace Brellan::cli {

namespace {

// Fills the list o.meters, for the commands that can act on several meters; add_meter_option fills
// the single o.meter instead. The run function must use the matching discovery call.
void add_meters_option(CLI::App& app, options& o) {
    app.add_option("--meter", o.meters,
                   "meter id; repeat it for several meters, acted on in the order given (default: the "
                   "first meter found)");
}

void add_meter_option(CLI::App& app, options& o) {
    app.add_option("--meter", o.meter, "meter id (default: the first meter found)");
}

} // namespace

void add_range_options(CLI::App& app, options& o) {
    add_meters_option(app, o);
    app.add_option("N", o.range_index,
                   "Range Selection: 0 \"(0) Auto-Range Next\" (nothing is sent; capture and profile take "
                   "it as --auto-range), 1 to 12 \"(1) 1mA, Low Sensitivity\" to \"(12) 100pA, High "
                   "Sensitivity\". The sensitivity reaches a meter with a capture: capture and profile "
                   "choose theirs with --range")
        ->required()
        ->check(whole_number(0, 12));
}

// Discovery comes first, so even index 0, which sends nothing, fails when no meter can be
// addressed.
int run_range(const context& ctx) {
    auto m = discover_addressed_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    // An index without a fixed range comes back empty. That is a successful end of the command,
    // not an error.
    const auto range = device_panel::fixed_range_of_index(ctx.opt.range_index);
    if (!range) {
        return exit_ok;
    }
    zorvik_interface& link = *m->session.link;
    // One meter and several take different panel actions with different error texts. front()
    // relies on a successful discovery holding at least one id.
    if (!m->several()) {
        if (!device_panel::set_selected_meter_range(link, m->ids.front(), *range)) {
            ctx.err << device_panel::range_error_text << '\n';
            return exit_failure;
        }
    } else if (!device_panel::set_checked_meters_range(link, m->ids, *range)) {
        ctx.err << device_panel::checked_range_error_text << '\n';
        return exit_failure;
    }
    return exit_ok;
}

void add_zero_options(CLI::App& app, options& o) {
    add_meters_option(app, o);
    app.footer("Each meter ranges by itself for 3 s while its reading settles; then its zero level is "
               "taken (a user dark level where the meter has no ambient level) and its range set back.");
}

int run_zero(const context& ctx) {
    auto m = discover_addressed_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    for (const std::string& id : m->ids) {
        device_panel::record_resistor_in_use(*m->session.link, id);
    }
    if (m->several()) {
        device_panel::zero_checked_meters(*m->session.link, m->ids);
    } else {
        device_panel::zero_selected_meter(*m->session.link, m->ids.front());
    }
    return exit_ok;
}

void add_factor_options(CLI::App& app, options& o) {
    add_meter_option(app, o);
    app.add_option("N", o.factor_number, "factor number, 0 to 100")->required()->check(whole_number(0, 100));
    app.footer("Prints the factor's description and sensitivity, or N/A twice when the meter refuses it.");
}

// Selects the factor on the one addressed meter and prints what the selection returned, whether or
// not it was accepted. The exit status tells a script which it was.
int run_factor(const context& ctx) {
    const auto m = discover_addressed_meter(ctx);
    if (!m) {
        return exit_failure;
    }
    const device_panel::factor_selection f =
        device_panel::select_factor(*m->session.link, m->id, ctx.opt.factor_number);
    // The line end is stripped before escaping; the other way round it would already have become
    // visible text. The tab separates the two fields for scripts.
    ctx.out << escape_control_characters(strip_line_end(f.description)) << '\t'
            << escape_control_characters(strip_line_end(f.sensitivity)) << '\n';
    return f.accepted ? exit_ok : exit_failure;
}

void add_bias_options(CLI::App& app, options& o) {
    add_meters_option(app, o);
    app.add_option("STATE", o.bias, "on (5 V) or off (0 V)")->required()->check(CLI::IsMember({"on", "off"}));
}

int run_bias(const context& ctx) {
    auto m = discover_addressed_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    // The option's IsMember check lets through only "on" and "off", so whatever is not "on" here
    // means 0 V.
    const bool five_volts = ctx.opt.bias == "on";
    zorvik_interface& link = *m->session.link;
    // The same split as in run_range: the single-meter action for one id, the checked-meters
    // action for more, each with its own error text.
    if (!m->several()) {
        if (!device_panel::set_selected_meter_bias(link, m->ids.front(), five_volts)) {
            ctx.err << device_panel::bias_error_text << '\n';
            return exit_failure;
        }
    } else if (!device_panel::set_checked_meters_bias(link, m->ids, five_volts)) {
        ctx.err << device_panel::checked_bias_error_text << '\n';
        return exit_failure;
    }
    return exit_ok;
}

void add_name_options(CLI::App& app, options& o) {
    add_meter_option(app, o);
    auto* text = app.add_option("TEXT", o.name, "the friendly name to store");
    auto* clear =
        app.add_flag("--clear", o.clear_name, "clear the friendly name: the meter goes by its serial number");
    // The parser refuses TEXT together with --clear. It does not demand that one of them is given;
    // run_name checks that.
    text->excludes(clear);
    app.footer("Prints the meter's id afterwards: the stored name, or its serial number once cleared.");
}

// Stores or clears the name of one meter, then prints the id it goes by from then on.
int run_name(const context& ctx) {
    // True when both or neither are given. With no TEXT and no --clear, empty() is true and
    // !clear_name is true, so the command stops before looking for a meter. An empty TEXT counts
    // as none.
    if (ctx.opt.name.empty() == !ctx.opt.clear_name) {
        ctx.err << "name: give TEXT or --clear\nRun with --help for more information.\n";
        return exit_usage;
    }
    const auto m = discover_addressed_meter(ctx);
    if (!m) {
        return exit_failure;
    }
    zorvik_interface& link = *m->session.link;
    const std::string& meter = m->id;
    // Looked up before the name is stored: the meter's id follows its friendly name, so the old id
    // may no longer find it afterwards. The index is what leads to the new id below.
    const int index = link.find_meter(meter);
    // Clearing is also a store: it writes the no_friendly_name text through the same call.
    const std::string name = ctx.opt.clear_name ? device_panel::no_friendly_name : ctx.opt.name;
    if (link.setfriendlyname(meter, name) != 0) {
        ctx.err << (ctx.opt.clear_name ? device_panel::clear_name_error_text
                                       : device_panel::store_name_error_text)
                << '\n';
        return exit_failure;
    }
    // The id is asked for again by index, since `meter` still holds the one from before the
    // change.
    ctx.out << escape_control_characters(link.meter_id_of(index)) << '\n';
    return exit_ok;
}

void add_erase_options(CLI::App& app, options& o) {
    add_meters_option(app, o);
}

// One meter gives one message, success included. Several meters show progress and print a message
// only for those that failed.
int run_erase(const context& ctx) {
    auto m = discover_addressed_meters(ctx);
    if (!m) {
        return exit_failure;
    }
    zorvik_interface& link = *m->session.link;
    if (!m->several()) {
        const std::string message = device_panel::erase_selected_meter_log(link, m->ids.front());
        ctx.err << message << '\n';
        // Success is recognised by comparing the message with erased_text, so the action must
        // return exactly that text for the exit status to be right.
        return message == device_panel::erased_text ? exit_ok : exit_failure;
    }
    terminal_progress progress(ctx);
    int k = 0;
    // The result covers all the meters together, while the callback reports them one by one as the
    // erasing goes on.
    const bool all = device_panel::erase_meters_logs(
        link, m->ids, [&](const std::string&, const std::optional<std::string>& failure) {
            if (failure) {
                // The progress display is cleared first so that the failure message does not run
                // into it.
                progress.clear();
                ctx.err << escape_control_characters(*failure) << '\n';
            }
            // Failed meters are counted too: with three meters of which the second fails, the
            // steps are still 1, 2 and 3 of 3.
            progress.step_of("erased", ++k, static_cast<int>(m->ids.size()));
        });
    progress.clear();
    return all ? exit_ok : exit_failure;
}

} // namespace Brellan::cli
