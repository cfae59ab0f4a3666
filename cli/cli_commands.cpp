#include "cli/cli_commands.h"

#include "cli/terminal_text.h"
#include "meter_link/personality.h"
#include "meter_link/reply_text.h"

#include <array>
#include <cstdio>
#include <ostream>

namespace Brellan::cli {

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Result values as the shortest text that reads back to 15 significant digits: "-999", "0.5",
// "1.5e-07".
std::string value_text(double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.15g", value);
    return text.data();
}

std::string port_text(const ZORVIK_struct& record) {
    if (record.ip_address) {
        return "IP " + *record.ip_address + ":" + std::to_string(record.UDP_port_number);
    }
    return "COM" + std::to_string(record.com_port_number);
}

// Which line of which list stopped a scan, or which list could not be read, and why: one line each.
void print_list_problems(const zorvik_interface& link, std::ostream& err) {
    for (const list_problem& problem : link.list_problems()) {
        err << escape_control_characters(problem.file.string()) << ": ";
        if (problem.line > 0) {
            err << "line " << problem.line << ": ";
        }
        err << escape_control_characters(problem.reason) << '\n';
    }
}

int run_list(const context& ctx) {
    if (!ctx.args.empty()) {
        ctx.err << "list takes no arguments\n";
        return exit_usage;
    }
    std::optional<std::vector<std::string>> ids;
    const auto link = ctx.discover(ids);
    print_list_problems(*link, ctx.err);
    if (!ids) {
        ctx.err << "No Devices Detected.\n";
        return exit_failure;
    }
    for (int i = 0; i < link->number_of_ZORVIKs; ++i) {
        const auto& record = link->zorvik[static_cast<std::size_t>(i)];
        ctx.out << escape_control_characters(link->meter_id_of(i)) << '\t'
                << escape_control_characters(port_text(record)) << '\t'
                << escape_control_characters(record.model_name) << '\t'
                << escape_control_characters(record.firmware_version) << '\t'
                << escape_control_characters(record.serial_number) << '\n';
    }
    return exit_ok;
}

int run_send(const context& ctx) {
    std::optional<std::string> meter;
    std::string command_text;
    for (std::size_t i = 0; i < ctx.args.size(); ++i) {
        const std::string& arg = ctx.args[i];
        if (!meter && arg == "--meter" && i + 1 < ctx.args.size()) {
            meter = ctx.args[++i];
            continue;
        }
        if (!command_text.empty()) {
            command_text += ' ';
        }
        command_text += arg;
    }
    if (!meter || command_text.empty()) {
        ctx.err << "usage: brellan-cli send --meter ID COMMAND...\n";
        return exit_usage;
    }
    std::optional<std::vector<std::string>> ids;
    const auto link = ctx.discover(ids);
    if (link->find_meter(*meter) < 0) {
        ctx.err << "No meter with the id \"" << escape_control_characters(*meter) << "\" is registered.\n";
        return exit_failure;
    }
    std::string reply;
    const double result = link->send_zorvik_cmd(*meter, command_text, reply);
    ctx.out << value_text(result) << '\t' << escape_control_characters(strip_line_end(reply)) << '\n';
    return exit_ok;
}

int run_help(const context& ctx);

constexpr std::array<command, 3> command_table{{
    {"list", "", "discover the meters and list them: id, port, model, firmware, serial number", run_list},
    {"send", "--meter ID COMMAND...", "send one command to a meter; print the result and the reply",
     run_send},
    {"help", "", "show this text", run_help},
}};

void print_usage(std::ostream& os) {
    os << "usage: brellan-cli [--device-directory DIR] [--documents DIR] COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto& entry : command_table) {
        os << "  " << entry.name;
        if (!entry.usage.empty()) {
            os << ' ' << entry.usage;
        }
        os << "\n      " << entry.summary << '\n';
    }
    os << "\noptions:\n"
          "  --device-directory DIR  number USB serial devices from DIR instead of /dev\n"
          "  --documents DIR         use DIR as the documents folder instead of the user's\n";
}

int run_help(const context& ctx) {
    print_usage(ctx.out);
    return exit_ok;
}

} // namespace

std::unique_ptr<zorvik_interface> context::discover(std::optional<std::vector<std::string>>& ids) const {
    auto link = std::make_unique<zorvik_interface>(personality_sub_folder(executable.string()));
    if (device_directory) {
        link->set_device_directory(*device_directory);
    }
    if (documents_folder) {
        link->set_documents_folder(*documents_folder);
    }
    ids = link->get_device_list(false);
    return link;
}

std::span<const command> commands() {
    return command_table;
}

int run(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
        const std::filesystem::path& executable) {
    std::optional<std::filesystem::path> device_directory;
    std::optional<std::filesystem::path> documents_folder;
    std::size_t i = 0;
    for (; i < argv.size() && argv[i].rfind("--", 0) == 0; ++i) {
        if (argv[i] == "--device-directory" && i + 1 < argv.size()) {
            device_directory = argv[++i];
        } else if (argv[i] == "--documents" && i + 1 < argv.size()) {
            documents_folder = argv[++i];
        } else if (argv[i] == "--help") {
            print_usage(out);
            return exit_ok;
        } else {
            err << "unknown option " << argv[i] << "\n";
            print_usage(err);
            return exit_usage;
        }
    }
    if (i == argv.size()) {
        print_usage(err);
        return exit_usage;
    }
    for (const auto& entry : command_table) {
        if (entry.name == argv[i]) {
            const context ctx{argv.subspan(i + 1), out, err, executable, device_directory, documents_folder};
            return entry.run(ctx);
        }
    }
    err << "unknown command " << argv[i] << "\n";
    print_usage(err);
    return exit_usage;
}

} // namespace Brellan::cli
