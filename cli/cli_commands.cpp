/*
 * Turns a command line into one command's run and its exit status, and provides the discovery,
 * progress and number text that commands share. run() parses the arguments into a single options
 * object, wraps it with the streams in a context and calls the matching entry of command_table. A
 * command that needs meters goes through discover_meters, which scans through context::discover,
 * reports problems on the error stream and hands over a session owning the link. Results go to the
 * output stream, messages and progress to the error stream. Buffered output is flushed after the
 * command, and a failed flush overrides its status.
 */
#include "cli/cli_commands.h"

#include "cli/command_support.h"
#include "cli/json_text.h"
#include "cli/terminal_text.h"
#include "meter_link/personality.h"
#include "meter_link/reply_text.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

namespace Brellan::cli {

namespace {

// An address takes precedence over the COM number, so a record with both reads as an IP port.
std::string port_text(const ZORVIK_struct& record) {
    if (record.ip_address) {
        return "IP " + *record.ip_address + ":" + std::to_string(record.UDP_port_number);
    }
    return "COM" + std::to_string(record.com_port_number);
}

// Where the meter was reached: its serial device, or its address and the meters' UDP port.
std::string device_text(const zorvik_interface& link, const ZORVIK_struct& record) {
    if (record.ip_address) {
        return *record.ip_address + ":" + std::to_string(zorvik_interface::meter_udp_port);
    }
    // A COM number with no device known for it gives an empty text, so the list still has its
    // sixth field.
    return link.com_port_device(record.com_port_number).value_or(std::filesystem::path()).string();
}

// Which line of which list stopped a scan, or which list could not be read, and why: one line each.
void print_list_problems(const zorvik_interface& link, std::ostream& err) {
    for (const list_problem& problem : link.list_problems()) {
        err << escape_control_characters(problem.file.string()) << ": ";
        // Line numbers count from 1; at 0 the problem concerns the list as a whole and the message
        // goes from the file name straight to the reason.
        if (problem.line > 0) {
            err << "line " << problem.line << ": ";
        }
        err << escape_control_characters(problem.reason) << '\n';
    }
}

void add_list_options(CLI::App& app, options& o) {
    app.add_flag("--header", o.header, "print a line of field names first");
    app.add_flag("--json", o.json, "one JSON object per meter");
}

int run_list(const context& ctx) {
    const auto session = discover_meters(ctx);
    if (!session) {
        return exit_failure;
    }
    const zorvik_interface& link = *session->link;
    // The header belongs to the tab-separated form; with --json it is left out, so that each
    // output line stays a JSON object.
    if (ctx.opt.header && !ctx.opt.json) {
        ctx.out << "id\tport\tmodel\tfirmware\tserial number\tdevice\n";
    }
    for (int i = 0; i < link.number_of_ZORVIKs; ++i) {
        const auto& record = link.zorvik[static_cast<std::size_t>(i)];
        // The order here is shared with the header line above and the indexes used for JSON below;
        // a field moved in one place must be moved in all three.
        const std::array<std::string, 6> fields = {link.meter_id_of(i),  port_text(record),
                                                   record.model_name,    record.firmware_version,
                                                   record.serial_number, device_text(link, record)};
        if (ctx.opt.json) {
            ctx.out << json_object()
                           .text("id", fields[0])
                           .text("port", fields[1])
                           .text("model", fields[2])
                           .text("firmware", fields[3])
                           .text("serial_number", fields[4])
                           .text("device", fields[5])
                           .str()
                    << '\n';
            continue;
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // Each field is escaped by itself, so the separating tabs written here do not pass
            // through the escaping.
            ctx.out << (f > 0 ? "\t" : "") << escape_control_characters(fields[f]);
        }
        ctx.out << '\n';
    }
    return exit_ok;
}

void add_send_options(CLI::App& app, options& o) {
    app.add_option("--meter", o.meter, "meter id")->required();
    // Everything from the first word on is the command, whatever it looks like ("-5" included).
    app.prefix_command();
    app.footer("COMMAND... is sent as one command, its words joined by single blanks.");
    // The callback runs during the parse and holds references to the subcommand and the options,
    // so both must outlive it; in run() both are locals declared before the parse.
    app.callback([&app, &o] { o.words = app.remaining(); });
}

// The words are checked before discovery, so a missing command is a usage error that needs no
// scan. Once the meter is found the status is exit_ok whatever the result value; a script has to
// look at the printed result.
int run_send(const context& ctx) {
    if (ctx.opt.words.empty()) {
        ctx.err << "send: a COMMAND is required\nRun with --help for more information.\n";
        return exit_usage;
    }
    std::string command_text;
    for (const std::string& word : ctx.opt.words) {
        // The blank goes before each word except while the text is still empty: "a", "b", "c"
        // become "a b c" with none at either end.
        command_text += (command_text.empty() ? "" : " ") + word;
    }
    const auto m = discover_addressed_meter(ctx);
    if (!m) {
        return exit_failure;
    }
    std::string reply;
    const double result = m->session.link->send_zorvik_cmd(m->id, command_text, reply);
    ctx.out << value_text(result) << '\t' << escape_control_characters(strip_line_end(reply)) << '\n';
    return exit_ok;
}

// run() adds the subcommands in this order and later pairs them with the entries by index. The
// size is part of the type, so a new command also means raising the 12.
const std::array<command, 12> command_table{{
    {"list", "discover the meters and list them: id, port, model, firmware, serial number, device",
     add_list_options, run_list},
    {"read", "live readings of one or more meters as the window shows them", add_read_options, run_read},
    {"send", "send one command to a meter; print the result and the reply", add_send_options, run_send},
    {"range", "set the Range Selection (0 to 12) of meters", add_range_options, run_range},
    {"zero", "set the zero level of meters", add_zero_options, run_zero},
    {"factor", "select a calibration factor of a meter", add_factor_options, run_factor},
    {"bias", "switch the 5 V bias of meters on or off", add_bias_options, run_bias},
    {"name", "store or clear the friendly name of a meter", add_name_options, run_name},
    {"erase", "erase the data logged on meters", add_erase_options, run_erase},
    {"capture", "flash captures: one results row per meter and capture", add_capture_options, run_capture},
    {"profile", "Capture + Profile: a flash capture and its samples, saved as a flash profile",
     add_profile_options, run_profile},
    {"peaks", "a repeating-profile run on a meter, saved as a repeating profile", add_peaks_options,
     run_peaks},
}};

// The key names for list repeat those run_list writes; change both together.
constexpr char help_footer[] =
    "brellan-cli COMMAND --help shows the options of a command.\n"
    "\n"
    "With --json, list, read, capture and peaks print one JSON object per line instead of\n"
    "tab- or comma-separated text. Its keys:\n"
    "  list     id, port, model, firmware, serial_number, device\n"
    "Those of read, capture and peaks begin with time, meter (its id) and serial_number, and\n"
    "name the unit of their values in unit: \"A\" for a current, \"Light Level\" for a light\n"
    "level (in the unit of the meter's calibration factor).\n"
    "  read     time, meter, serial_number, reading (\"current\" or \"light_level\"), unit,\n"
    "           text (the display text), value (the reading; null when the meter answered\n"
    "           with a result code such as \"Need Factor\" or \"Saturated\"), result (0 for a\n"
    "           reading, else the meter's result code)\n"
    "  capture  time, meter, serial_number, unit, average, peak, integral,\n"
    "           time_over_10_percent, percent_of_range, range, sensitivity (the texts of the\n"
    "           results row; a failed row has its failure word in average), each figure also\n"
    "           as a number in <name>_value, result (0 for a good capture, else the failure's\n"
    "           code)\n"
    "  peaks    time, meter, serial_number, unit, integral, frequency (the texts of the result\n"
    "           boxes, each also as a number in <name>_value), peaks (a number)\n"
    "A time is ISO 8601 in local time with milliseconds and the offset from UTC, whatever the\n"
    "locale: 2026-12-20T17:42:03.123+01:00. The --csv files keep the window's time stamps.\n"
    "\n"
    "Exit status: 0 success, 1 a meter or a workflow failed or standard output could not be\n"
    "written, 2 the command line was wrong (an unknown option or command, a value out of range).\n"
    "Progress of long work goes to standard error when it is a terminal.";

constexpr char usage_hint[] = "Run with --help for more information.\n";

// The first argument that no option and no command took, named: an unknown option, an unknown
// command (where a command was due) or a word a command does not take. `where` is the program's name
// or the command's, as CLI11 gives it.
std::string unexpected_arguments_text(const CLI::App& app, const std::string& where) {
    // The program itself is the scope unless a parsed subcommand bears the name in `where`; this
    // decides whose leftover words are read and which prefix the message gets.
    const CLI::App* scope = &app;
    for (const CLI::App* sub : app.get_subcommands()) {
        if (sub->get_name() == where) {
            scope = sub;
        }
    }
    const std::vector<std::string> left = scope->remaining();
    const std::string first = left.empty() ? std::string() : left.front();
    const std::string prefix = scope == &app ? "brellan-cli: " : "brellan-cli " + scope->get_name() + ": ";
    // A lone "-" does not count as an option: "-x" gives "unknown option -x", while "-" falls
    // through to the command or argument wording.
    if (first.size() > 1 && first.front() == '-') {
        return prefix + "unknown option " + escape_control_characters(first);
    }
    // With no command parsed yet, the leftover word stood where a command was due. Once one was
    // parsed, the same word is merely unexpected.
    if (scope == &app && app.get_subcommands().empty()) {
        return prefix + "unknown command " + escape_control_characters(first);
    }
    return prefix + "unexpected argument " + escape_control_characters(first);
}

} // namespace

namespace {

// Flushes `out`; true after "brellan-cli: write error: <reason>" on `err` when it failed.
bool flush_failed(std::ostream& out, std::ostream& err) {
    // Cleared so that an errno left by some earlier call is not given as the reason. If the stream
    // had already failed before this flush, errno may stay 0 and the message then goes out without
    // a reason.
    errno = 0;
    out.flush();
    if (!out.fail()) {
        return false;
    }
    // Copied before anything is written to `err`, since that writing may change errno.
    const int error = errno;
    err << "brellan-cli: write error" << (error != 0 ? std::string(": ") + std::strerror(error) : "") << '\n';
    return true;
}

} // namespace

// The flag makes a write error appear once: after the first failure, later calls return true
// without flushing or printing again. A command may therefore call this between results, and run()
// can still call it at the end.
bool output_failed(const context& ctx) {
    if (!ctx.output_error_reported && flush_failed(ctx.out, ctx.err)) {
        ctx.output_error_reported = true;
    }
    return ctx.output_error_reported;
}

// The folders are set before the scan, because get_device_list is what uses the link's settings.
// The link is returned even when `ids` comes back empty, as the caller still reads the list
// problems and denied devices from it.
std::unique_ptr<zorvik_interface> context::discover(std::optional<std::vector<std::string>>& ids) const {
    auto link = std::make_unique<zorvik_interface>(personality_sub_folder(executable.string()));
    if (opt.device_directory) {
        link->set_device_directory(*opt.device_directory);
    }
    if (opt.documents_folder) {
        link->set_documents_folder(*opt.documents_folder);
    }
    ids = link->get_device_list(false);
    return link;
}

// The messages keep a fixed order: list problems, then the no-devices line, then denied devices.
// The return for a failed scan waits until after the last of them, so that the user sees why
// nothing was found.
std::optional<meter_session> discover_meters(const context& ctx) {
    std::optional<std::vector<std::string>> ids;
    auto link = ctx.discover(ids);
    print_list_problems(*link, ctx.err);
    if (!ids) {
        ctx.err << "No Devices Detected.\n";
    }
    // Devices this user may not open, after the scan's own message: a meter there looks like none.
    if (const std::string denied = permission_message(link->denied_serial_devices()); !denied.empty()) {
        // Device names come from the file system: escaped line by line.
        for (std::size_t at = 0; at <= denied.size();) {
            // For "ab\ncd" the first pass takes positions 0 to 2 and moves `at` to 3; the second
            // finds no line break, ends at the size 5 and sets `at` to 6, which stops the loop.
            const std::size_t end = std::min(denied.find('\n', at), denied.size());
            ctx.err << escape_control_characters(std::string_view(denied).substr(at, end - at)) << '\n';
            at = end + 1;
        }
    }
    if (!ids) {
        return std::nullopt;
    }
    return meter_session{std::move(link), std::move(*ids)};
}

namespace {

// With no names the first discovered meter is taken, which requires a session with at least one
// id. Otherwise it is all or nothing: the first unknown id is reported and no meter is chosen.
// Order and duplicates stay as given.
std::optional<std::vector<std::string>> chosen_meters(const context& ctx, const meter_session& session,
                                                      const std::vector<std::string>& named) {
    if (named.empty()) {
        return std::vector<std::string>{session.ids.front()};
    }
    for (const std::string& id : named) {
        if (session.link->find_meter(id) < 0) {
            ctx.err << "No meter with the id \"" << escape_control_characters(id) << "\" is registered.\n";
            return std::nullopt;
        }
    }
    return named;
}

} // namespace

std::optional<addressed_meters> discover_addressed_meters(const context& ctx) {
    auto session = discover_meters(ctx);
    if (!session) {
        return std::nullopt;
    }
    auto ids = chosen_meters(ctx, *session, ctx.opt.meters);
    if (!ids) {
        return std::nullopt;
    }
    // The chosen ids are copies of their own, so moving the session here does not disturb them.
    return addressed_meters{std::move(*session), std::move(*ids)};
}

std::optional<addressed_meter> discover_addressed_meter(const context& ctx) {
    auto session = discover_meters(ctx);
    if (!session) {
        return std::nullopt;
    }
    const std::string& named = ctx.opt.meter;
    // An empty name becomes an empty list, not a list holding an empty id; chosen_meters then
    // picks the first meter instead of looking up "".
    auto ids = chosen_meters(ctx, *session,
                             named.empty() ? std::vector<std::string>{} : std::vector<std::string>{named});
    if (!ids) {
        return std::nullopt;
    }
    // The list has exactly one id here, either the default or the one named, so front() is valid.
    return addressed_meter{std::move(*session), std::move(ids->front())};
}

local_date_time local_date_time_of(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    // tm counts years from 1900 and months from 0: December 2026 arrives as 126 and 11 and leaves
    // as 2026 and 12.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Fifteen significant digits keep a decimal such as 0.1 as "0.1"; seventeen would show
// 0.10000000000000001. The longest such text is far below 64 characters.
std::string value_text(double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.15g", value);
    return text.data();
}

void terminal_progress::set_label_text(const std::string& text) {
    label_ = text;
    draw();
}

void terminal_progress::show_bar(int minimum, int maximum, int value, int step) {
    minimum_ = minimum;
    maximum_ = maximum;
    value_ = value;
    step_ = step;
    shown_ = true;
    draw();
}

// Held at the maximum: with value 95, step 10 and maximum 100 the bar ends at 100, so the
// percentage does not pass 100.
void terminal_progress::step_bar() {
    value_ = std::min(value_ + step_, maximum_);
    draw();
}

// The line break is written just for a bar that is showing, so a second call adds no empty line.
void terminal_progress::hide_bar() {
    if (shown_ && ctx_.progress) {
        ctx_.err << '\n';
    }
    shown_ = false;
    drawn_.clear(); // the bar's last text stays on its own line
}

// A single step needs no count, so nothing is written for n of 1 or less.
void terminal_progress::step_of(const std::string& what, int k, int n) {
    if (n > 1) {
        write(what + ' ' + std::to_string(k) + " of " + std::to_string(n));
    }
}

// Returns to the line's start and erases to its end, so that ordinary output can follow.
// Forgetting the drawn text lets the same text be written again afterwards.
void terminal_progress::clear() {
    if (ctx_.progress && !drawn_.empty()) {
        ctx_.err << "\r\x1b[K" << std::flush;
    }
    drawn_.clear();
}

void terminal_progress::draw() {
    std::string text = label_;
    if (shown_ && maximum_ > minimum_) {
        // Multiplied by 100 before dividing, as whole-number division would otherwise lose the
        // fraction: 50 of 0 to 200 gives 5000 / 200 = 25 %. The condition above also rules out
        // division by zero.
        text += " " + std::to_string((100 * (value_ - minimum_)) / (maximum_ - minimum_)) + " %";
    }
    write(std::move(text));
}

void terminal_progress::write(std::string text) {
    // A download steps its bar thousands of times; the line is written only when it reads otherwise.
    if (!ctx_.progress || text == drawn_) {
        return;
    }
    // The carriage return overwrites the previous text in place, and the erase after the new text
    // removes what is left of a longer one.
    ctx_.err << '\r' << text << "\x1b[K" << std::flush;
    drawn_ = std::move(text);
}

std::span<const command> commands() {
    return command_table;
}

int run(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& executable, bool progress) {
    // One object receives the options of every command. The subcommands are given references to
    // it, so it has to live through the parse and the command's run.
    options o;
    std::string device_directory;
    std::string documents_folder;
    CLI::App app{"Brellan's command-line front end for ZORVIK photodiode light meters: the window's\n"
                 "measurements and device actions for scripts.",
                 "brellan-cli"};
    app.set_version_flag("--version", std::string("brellan-cli ") + BRELLAN_VERSION);
    app.add_option("--device-directory", device_directory,
                   "number the USB serial devices of DIR instead of /dev")
        ->type_name("DIR");
    app.add_option("--documents", documents_folder, "use DIR as the documents folder instead of the user's")
        ->type_name("DIR");
    // At most one command; that there is one is checked after the parse, so that an unknown option or
    // command before it is named first.
    app.require_subcommand(0, 1);
    std::vector<CLI::App*> subcommands;
    for (const command& entry : command_table) {
        CLI::App* sub = app.add_subcommand(std::string(entry.name), std::string(entry.summary));
        entry.add_options(*sub, o);
        subcommands.push_back(sub);
    }
    // Set after the commands were added, so that they do not take it over as their own.
    app.footer(help_footer);

    // The parser takes the first element as the program's name, so a name is put before the user's
    // arguments. The pointers refer to the strings in `argv`, which the caller keeps alive during
    // the call.
    std::vector<const char*> args{"brellan-cli"};
    for (const std::string& a : argv) {
        args.push_back(a.c_str());
    }
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ExtrasError& e) {
        // ExtrasError derives from ParseError, so its handler must come first or the general one
        // would take it.
        err << unexpected_arguments_text(app, e.get_name()) << "\n" << usage_hint;
        return exit_usage;
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too; their text must have gone out.
        const int code = app.exit(e, out, err);
        // A failed flush outweighs the parser's code. Otherwise 0, as for --help, becomes exit_ok
        // and any other code becomes exit_usage, so the parser's own numbers do not reach the
        // caller.
        return flush_failed(out, err) ? exit_failure : code == 0 ? exit_ok : exit_usage;
    }
    if (app.get_subcommands().empty()) {
        err << "brellan-cli: a COMMAND is required\n" << usage_hint;
        return exit_usage;
    }
    // An empty text means the option was not given, and the optional stays unset so that
    // discover() leaves the link's default in place.
    if (!device_directory.empty()) {
        o.device_directory = device_directory;
    }
    if (!documents_folder.empty()) {
        o.documents_folder = documents_folder;
    }
    for (std::size_t i = 0; i < command_table.size(); ++i) {
        // Both lists were filled in the same order, so index i names the same command in each. At
        // most one subcommand can be parsed, and the loop returns at it.
        if (subcommands[i]->parsed()) {
            const context ctx{o, out, err, executable, progress};
            const int status = command_table[i].run(ctx);
            // What is still buffered goes out now, so that a write error is reported like the others.
            return output_failed(ctx) ? exit_failure : status;
        }
    }
    return exit_usage;
}

} // namespace Brellan::cli
