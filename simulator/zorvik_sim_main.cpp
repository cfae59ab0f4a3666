// zorvik-sim: serves simulated ZORVIK meters until SIGINT, SIGTERM or SIGHUP, and puts the Inventory
// folder's two lists back as they were when it ends.
#include "simulator/simulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns the command line into meter configurations, runs the meters in this process and restores
// the Inventory lists at the end. The arguments are gathered and checked first. Then main blocks
// the stop signals and builds each meter from its defaults, the --all settings and its own --meter
// settings, in that order. The old lists are remembered before new ones are written, and the ready
// line comes last, once everything it names exists. main then sleeps until a signal arrives. The
// exit status is 0 after a normal stop, 1 when starting or serving fails and 2 for a bad command
// line.
const char* usage_text =
    "Usage: zorvik-sim --serial N --wireless M --inventory DIR [options]\n"
    "\n"
    "Serves N serial meters on pseudo-terminals and M wireless meters on FIRST-IP, FIRST-IP+1, ...\n"
    "port 2000, writes \"serial port list.csv\" and \"wireless device list.csv\" into DIR, prints one\n"
    "ready line and runs until SIGINT, SIGTERM or SIGHUP; then it puts the lists back as they were\n"
    "(or removes them when there were none).\n"
    "\n"
    "Options:\n"
    "  --first-ip A.B.C.D     address of the first wireless meter (default 127.0.0.2)\n"
    "  --first-com N          COM number of the first serial meter in the list (default 1)\n"
    "  --links DIR            give each serial meter a stable name in DIR (a symbolic link to its\n"
    "                         line, as /dev/serial/by-id has) and list that name, not the line\n"
    "  --control PATH         make a named pipe at PATH that unplugs and replugs meters: write\n"
    "                         \"unplug K\" or \"replug K\" lines to it (echo \"unplug 1\" > PATH);\n"
    "                         a serial meter comes back on a new line, its stable name following\n"
    "  --all KEY=VALUE        set KEY on every meter\n"
    "  --meter K KEY=VALUE    set KEY on meter K (1-based; serial meters first, then wireless)\n"
    "  -h, --help             print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Keys of --all and --meter:\n"
    "  identity   model, firmware, serial, aux, name, generation (1-3)\n"
    "  state      factors (DESC:SENSITIVITY:UNITS_PER_AMP,... or 'none'), factor (number in use:\n"
    "             1 by default, 0 for none),\n"
    "             bias (1 supported / 0 not), resistor (0-4 at power-up), baud (serial reply pacing),\n"
    "             udp-us (spacing of the datagrams of a multi-line wireless reply)\n"
    "  scene      current (steady A), noise (fraction), flash (peak A), flash-ms, flash-delay-ms,\n"
    "             trigger-delay-ms, pulse-hz, pulse (peak A), pulse-ms\n"
    "  faults     no-reply (0/1), late-ms, no-lf (0/1), long (0/1), answer-998 (count),\n"
    "             answer-999 (0/1), drop (commands lost), refuse (PREFIX or PREFIX:CODE: commands\n"
    "             beginning with PREFIX are answered CODE, default -999, and change nothing; repeat\n"
    "             the key to refuse several)\n";

// std::exit does not unwind the stack, so the destructors of main's locals do not run. Each call
// therefore has to come before the inventory lists are written, as it does now; a later one would
// leave the simulator's lists behind.
[[noreturn]] void fail(const std::string& why) {
    std::cerr << "zorvik-sim: " << why << "\n\n" << usage_text;
    std::exit(2);
}

// The whole text must be a number: strtod stops at the first character it cannot use, so "10ms"
// leaves `end` at the 'm' and is refused. An empty text needs its own test, because `end` then
// points at the terminating zero as it does after a good number.
double number(const std::string& key, const std::string& v) {
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0')
        fail("bad value for " + key + ": " + v);
    return d;
}

// Decimal whole numbers only: "1e3" stops at the 'e' and is refused. The range is tested on the
// long, before the cast could cut a larger value down to a wrong int.
int integer(const std::string& key, const std::string& v) {
    char* end = nullptr;
    long l = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || l < std::numeric_limits<int>::min() ||
        l > std::numeric_limits<int>::max())
        fail("bad value for " + key + ": " + v);
    return static_cast<int>(l);
}

// Both limits are allowed values.
int integer_in(const std::string& key, const std::string& v, int lo, int hi) {
    int i = integer(key, v);
    if (i < lo || i > hi)
        fail(key + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + v);
    return i;
}

// "Visible:1.0e+03:1000,UV:2.0e+02:200" gives two factors, numbered 1 and 2 by their place. The
// result replaces the default factors, so "none" or an empty text leaves the meter without one.
std::vector<zsim::calibration_factor> parse_factors(const std::string& v) {
    std::vector<zsim::calibration_factor> out;
    if (v == "none")
        return out;
    std::stringstream all(v);
    std::string item;
    while (std::getline(all, item, ',')) {
        std::stringstream parts(item);
        std::string desc, sens, upa;
        // The third part runs to the end of the item, so a surplus colon lands in the number and
        // is refused there. A missing part makes its getline fail.
        if (!std::getline(parts, desc, ':') || !std::getline(parts, sens, ':') || !std::getline(parts, upa))
            fail("bad factor (DESC:SENSITIVITY:UNITS_PER_AMP): " + item);
        out.push_back({desc, sens, number("factors", upa)});
    }
    return out;
}

// PREFIX or PREFIX:CODE.
zsim::refusal parse_refusal(const std::string& v) {
    auto colon = v.find(':');
    // Without a colon, `colon` is npos and substr takes the whole text. Spaces are kept, so a
    // prefix can end in one to match only commands that carry an argument.
    zsim::refusal r{v.substr(0, colon), -999};
    if (r.prefix.empty())
        fail("refuse needs a command prefix: " + v);
    // "startpeak:-998" gives code -998. A colon with nothing after it is an error, not the default
    // code.
    if (colon != std::string::npos)
        r.code = integer("refuse", v.substr(colon + 1));
    return r;
}

// Sets one field of `c` from one KEY=VALUE. Splitting at the first '=' lets the value contain more
// of them. A repeated key overwrites the earlier value, except "refuse", which appends; since the
// first matching refusal wins, one from --all goes before one from --meter. A new key also needs
// its line in usage_text.
void apply(zsim::meter_config& c, const std::string& kv) {
    auto eq = kv.find('=');
    if (eq == std::string::npos)
        fail("expected KEY=VALUE: " + kv);
    std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "model")
        c.id.model_name = v;
    else if (k == "firmware")
        c.id.firmware_version = v;
    else if (k == "serial")
        c.id.serial_number = v;
    else if (k == "aux")
        c.id.aux_serial_number = v;
    else if (k == "name")
        c.id.friendly_name = v;
    else if (k == "generation")
        c.id.generation = integer_in(k, v, 1, 3);
    else if (k == "factors")
        c.factors = parse_factors(v);
    else if (k == "factor")
        c.factor_in_use = integer(k, v);
    else if (k == "bias")
        c.bias_supported = integer(k, v) != 0;
    else if (k == "resistor")
        c.feedback_resistor = integer_in(k, v, 0, 4);
    else if (k == "baud")
        c.baud_pacing = integer(k, v);
    else if (k == "udp-us")
        c.udp_line_interval_us = integer(k, v);
    else if (k == "current")
        c.light.steady_current = number(k, v);
    else if (k == "noise")
        c.light.noise_fraction = number(k, v);
    else if (k == "flash")
        c.light.flash_peak_current = number(k, v);
    else if (k == "flash-ms")
        c.light.flash_duration_ms = number(k, v);
    else if (k == "flash-delay-ms")
        c.light.flash_delay_ms = number(k, v);
    else if (k == "trigger-delay-ms")
        c.light.trigger_delay_ms = number(k, v);
    else if (k == "pulse-hz")
        c.light.pulse_rate_hz = number(k, v);
    else if (k == "pulse")
        c.light.pulse_peak_current = number(k, v);
    else if (k == "pulse-ms")
        c.light.pulse_width_ms = number(k, v);
    else if (k == "no-reply")
        c.fault.no_reply = integer(k, v) != 0;
    else if (k == "late-ms")
        c.fault.late_reply_ms = integer(k, v);
    else if (k == "no-lf")
        c.fault.no_line_feed = integer(k, v) != 0;
    else if (k == "long")
        c.fault.over_long_reply = integer(k, v) != 0;
    else if (k == "answer-998")
        c.fault.answer_998_count = integer(k, v);
    else if (k == "answer-999")
        c.fault.answer_999 = integer(k, v) != 0;
    else if (k == "drop")
        c.fault.drop_datagrams = integer(k, v);
    else if (k == "refuse")
        c.fault.refusals.push_back(parse_refusal(v));
    else
        fail("unknown key: " + k);
}

// No value means the file could not be opened, while an empty file gives an empty string; put_back
// needs the difference to choose between removing and rewriting. Binary mode keeps line ends byte
// for byte.
std::optional<std::string> file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The two lists of the Inventory folder as they were before the simulator wrote its own. Its lists
// name pseudo-terminals that close with it, and the system hands those numbers on to the next
// terminal a user opens: a list left behind would make the next scan send its probe into that
// terminal. So at the end each list is put back as it was, or removed when there was none. A list
// that someone changed in the meantime is theirs now and stays as it is.
class inventory_lists_kept {
public:
    // Must run before the simulator writes its lists, or it would remember those as the old ones.
    // The two names have to match the files that write_inventory_lists writes.
    explicit inventory_lists_kept(const std::filesystem::path& inventory) {
        for (const char* name : {"serial port list.csv", "wireless device list.csv"}) {
            const std::filesystem::path path = std::filesystem::path(inventory) / name;
            lists_.push_back({path, file_text(path), std::nullopt});
        }
    }
    // Covers the way out by exception; after an explicit put_back it does nothing.
    ~inventory_lists_kept() { put_back(); }
    inventory_lists_kept(const inventory_lists_kept&) = delete;
    inventory_lists_kept& operator=(const inventory_lists_kept&) = delete;

    // After the simulator wrote its lists: what they hold now is what it wrote.
    void written() {
        // Until this runs `ours` has no value, and put_back then restores a list without asking
        // who changed it. That is what a failure half-way through writing needs.
        for (auto& l : lists_)
            l.ours = file_text(l.path);
    }

    void put_back() {
        if (put_back_) {
            return;
        }
        // Set before the work, so that the destructor does not go over the lists again and undo a
        // change made after the first pass.
        put_back_ = true;
        for (auto& l : lists_) {
            const std::optional<std::string> now = file_text(l.path);
            if (now == l.before) {
                continue; // never written, or already as it was
            }
            // A list deleted in the meantime counts as changed too: `now` has no value then and
            // differs from `ours`, so the file is not created again.
            if (l.ours && now != l.ours) {
                std::cerr << "zorvik-sim: " << l.path.string()
                          << " was changed by someone else; left as it is\n";
                continue;
            }
            // With an error_code, remove reports failure instead of throwing; an exception leaving
            // the destructor would end the program.
            std::error_code error;
            if (l.before) {
                std::ofstream out(l.path, std::ios::binary | std::ios::trunc);
                out << *l.before;
                // Closed by hand so that a failed flush, on a full disk for instance, shows in the
                // stream state tested next.
                out.close();
                if (!out)
                    std::cerr << "zorvik-sim: cannot put " << l.path.string() << " back as it was\n";
            } else if (!std::filesystem::remove(l.path, error) && error) {
                std::cerr << "zorvik-sim: cannot remove " << l.path.string() << ": " << error.message()
                          << '\n';
            }
        }
    }

private:
    // One file at three moments: `before` is read by the constructor, `ours` by written(), and
    // put_back compares both with what the file holds at the end.
    struct list {
        std::filesystem::path path;
        std::optional<std::string> before; // none: there was no such file
        std::optional<std::string> ours;   // what the simulator wrote, once it has
    };
    std::vector<list> lists_;
    bool put_back_ = false;
};

std::string nth_address(const std::string& first, int n) {
    in_addr a{};
    if (inet_pton(AF_INET, first.c_str(), &a) != 1)
        fail("not a numeric IPv4 address: " + first);
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<std::uint32_t>(n));
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    // -1 stands for "not given", since 0 is a valid number of meters.
    int n_serial = -1, n_wireless = -1, first_com = 1;
    std::string inventory, first_ip = "127.0.0.2", links, control;
    std::vector<std::string> all_settings;
    std::map<int, std::vector<std::string>> meter_settings;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps `i` on to the value, so the loop does not take it for an option. The reference
        // stays valid because `args` does not change after it is built.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                fail("missing value after " + a);
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << usage_text;
            return 0;
        } else if (a == "--version") {
            // The version macro must be a string literal, as it is joined to its neighbours at
            // compile time.
            std::cout << "zorvik-sim " BRELLAN_VERSION "\n";
            return 0;
        } else if (a == "--serial") {
            n_serial = integer(a, value());
        } else if (a == "--wireless") {
            n_wireless = integer(a, value());
        } else if (a == "--inventory") {
            inventory = value();
        } else if (a == "--first-ip") {
            first_ip = value();
        } else if (a == "--first-com") {
            first_com = integer(a, value());
        } else if (a == "--links") {
            links = value();
        } else if (a == "--control") {
            control = value();
        } else if (a == "--all") {
            all_settings.push_back(value());
        } else if (a == "--meter") {
            // --meter takes two arguments, and separate statements fix the order in which they are
            // read.
            int k = integer(a, value());
            meter_settings[k].push_back(value());
        } else {
            fail("unknown argument: " + a);
        }
    }
    if (n_serial < 0 || n_wireless < 0 || inventory.empty())
        fail("--serial, --wireless and --inventory are required");
    // Checked after the loop because --meter may stand before --serial and --wireless on the
    // command line.
    for (const auto& [k, _] : meter_settings)
        if (k < 1 || k > n_serial + n_wireless)
            fail("--meter " + std::to_string(k) + ": no such meter");

    // Block the stop signals before any meter thread exists, so that only sigwait() sees them: the
    // main thread then ends normally, puts the lists back and stops the meters. SIGHUP is the
    // terminal that ran the simulator going away.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // A new thread inherits the signal mask of the thread that starts it, which is why this has to
    // come before the simulator.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        zsim::simulator sim;
        // Destroyed before the meters stop, also when writing the lists fails half-way.
        inventory_lists_kept kept(inventory);
        std::ostringstream ready;
        ready << "zorvik-sim ready: " << n_serial << " serial";
        std::vector<int> ports;
        std::vector<std::string> serials;
        for (int k = 1; k <= n_serial + n_wireless; ++k) {
            zsim::meter_config c = zsim::default_meter_config(k);
            // A meter as a lab sets it up: its first calibration factor in use, so that light levels
            // and flash captures work at once (factor=0 gives a meter without one).
            c.factor_in_use = -1;
            // --all comes first so that a meter's own settings override it, whatever their order
            // on the command line.
            for (const auto& s : all_settings)
                apply(c, s);
            for (const auto& s : meter_settings[k])
                apply(c, s);
            // Still negative means no setting chose a factor. This waits until the settings are
            // applied because they may change the list: with factors=none the answer is 0,
            // otherwise 1.
            if (c.factor_in_use < 0)
                c.factor_in_use = c.factors.empty() ? 0 : 1;
            if (k <= n_serial) {
                int i = sim.add_serial_meter(c);
                serials.push_back(c.id.serial_number);
                ready << (k == 1 ? " (" : " ") << sim.serial_path(i).string() << (k == n_serial ? ")" : "");
            } else {
                // free_udp_port releases the port before it returns, so a later call may offer the
                // same one again. The loop asks until the port differs from those already given to
                // this run's meters.
                int port = zsim::free_udp_port();
                while (std::find(ports.begin(), ports.end(), port) != ports.end())
                    port = zsim::free_udp_port();
                ports.push_back(port);
                // With 2 serial meters, meter 3 is the first wireless one: 3 - 2 - 1 = 0, so it
                // gets the first address.
                int i = sim.add_wireless_meter(c, nth_address(first_ip, k - n_serial - 1), port);
                if (k == n_serial + 1)
                    ready << ", " << n_wireless << " wireless (";
                ready << sim.wireless_address(i) << ":2000->" << port
                      << (k == n_serial + n_wireless ? ")" : " ");
            }
        }
        if (n_wireless == 0)
            ready << ", 0 wireless";
        // Links must exist before the lists are written, because a linked meter is listed by its
        // link. The loop counts on the serial meters, added first, having indexes 0 to n_serial -
        // 1, the same as in `serials`.
        if (!links.empty()) {
            std::filesystem::create_directories(links);
            for (int i = 0; i < n_serial; ++i)
                sim.set_stable_link(i,
                                    std::filesystem::path(links) /
                                        ("usb-zorvik-sim_" + serials[static_cast<std::size_t>(i)] + "-if00"));
        }
        sim.write_inventory_lists(inventory, first_com);
        // Kept right behind the writing: a change by someone else between the two calls would be
        // taken for the simulator's own text.
        kept.written();
        // Declared after `sim` and `kept`, so it is destroyed first and its thread has ended
        // before the simulator it refers to goes away.
        std::unique_ptr<zsim::control_pipe> control_listener;
        if (!control.empty())
            control_listener = std::make_unique<zsim::control_pipe>(
                sim, control, [](const std::string& said) { std::cout << said << std::endl; });
        std::cout << ready.str() << ", lists in " << inventory << std::endl;
        int sig = 0;
        sigwait(&stop_signals, &sig);
        // Done while the meters still run, so the lists stop naming their lines before those lines
        // close.
        kept.put_back();
    } catch (const std::exception& e) {
        // By now unwinding has destroyed `kept` and `sim`, so the lists have been dealt with and
        // the meters stopped before the message appears.
        std::cerr << "zorvik-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
