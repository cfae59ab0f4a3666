// brellan-cli read --reconnect and capture --repeat --reconnect across an unplugged and replugged
// meter: the command goes on, says so on the error stream, and its CSV file gets the meter's lines
// again once it is back.
#include "tests/cli/cli_process.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Brellan::test_support::cli_result;
using Brellan::test_support::meter_fixture;
using Brellan::test_support::quoted;
using namespace std::chrono_literals;

std::size_t lines_in(const std::filesystem::path& file) {
    const std::string text = Brellan::test_support::read_all(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// brellan-cli running in the background until stop() sends it SIGTERM; what it printed so far can be
// read while it runs.
class background_cli {
public:
    background_cli(const std::filesystem::path& documents, const std::string& args) {
        run_ = std::thread([this, documents, args] {
            const std::string until_stopped =
                "timeout 60 sh -c 'stop=$1; shift; \"$@\" & pid=$!; "
                "until [ -e \"$stop\" ]; do sleep 0.05; done; kill -TERM $pid; wait $pid' sh " +
                Brellan::test_support::quoted(stop_file().string());
            result_ = process_.run(documents, args, BRELLAN_CLI_PATH, until_stopped);
        });
    }
    ~background_cli() { stop(); }
    background_cli(const background_cli&) = delete;
    background_cli& operator=(const background_cli&) = delete;

    std::string out() const { return Brellan::test_support::read_all(process_.home.path() / "out.txt"); }
    std::string err() const { return Brellan::test_support::read_all(process_.home.path() / "err.txt"); }
    // Waits up to 15 s until what was printed on `stream` holds `part` `n` times.
    bool wait_for(std::string (background_cli::*stream)() const, const std::string& part,
                  std::size_t n) const {
        for (int i = 0; i < 300 && count_of((this->*stream)(), part) < n; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return count_of((this->*stream)(), part) >= n;
    }
    cli_result stop() {
        if (run_.joinable()) {
            std::ofstream(stop_file()) << "stop";
            run_.join();
        }
        return result_;
    }

private:
    std::filesystem::path stop_file() const { return process_.home.path() / "stop"; }
    Brellan::test_support::cli_process process_;
    cli_result result_;
    std::thread run_;
};

TEST(cli_reconnect, read_goes_on_across_a_replug_and_keeps_its_csv_lines) {
    meter_fixture f(1, 0, "TVR/");
    const auto link = f.documents() / "usb-zorvik_AUX20000-if00";
    f.sim().set_stable_link(0, link);
    f.sim().write_inventory_lists(f.inventory());
    Brellan::test_support::cli_process process;
    const auto csv = process.home.path() / "read.csv";

    cli_result r;
    std::thread run([&] {
        r = process.run(f.documents(), "read --count 40 --interval-ms 200 --reconnect --csv " +
                                           Brellan::test_support::quoted(csv.string()));
    });
    const auto wait_for_lines = [&](std::size_t n) {
        for (int i = 0; i < 200 && lines_in(csv) < n; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return lines_in(csv);
    };
    ASSERT_GE(wait_for_lines(3), 3u);
    f.sim().unplug(0);
    std::this_thread::sleep_for(1500ms);
    const std::size_t while_away = lines_in(csv);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(lines_in(csv), while_away) << "no line while the meter is away";
    f.sim().replug(0);
    EXPECT_GT(wait_for_lines(while_away + 3), while_away + 2) << "lines again after the return";
    run.join();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("AUX20000: connection lost\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AUX20000: reconnected\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Read or Write Error"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("connection lost"), r.err.find("reconnected"));
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), lines_in(csv));
}

// Capture rows of two meters, one of them unplugged for a while: the run goes on with the other
// meter, says what happened on the error stream, and the same CSV file gets the meter's rows again.
TEST(cli_reconnect, repeated_capture_goes_on_across_a_replug_in_the_same_csv_file) {
    std::vector<zsim::meter_config> meters;
    for (int k = 0; k < 2; ++k) {
        meters.push_back(Brellan::test_support::default_meter_config(k));
        meters.back().factors = {{"Visible", "1.0e+03", 1.0e3}};
        meters.back().factor_in_use = 1;
        meters.back().light.flash_peak_current = 5.0e-4;
        meters.back().light.trigger_delay_ms = 1; // the flash comes by itself at every capture
    }
    meter_fixture f(meters, {}, "TVR/");
    f.sim().set_stable_link(0, f.documents() / "usb-zorvik_AUX20000-if00");
    f.sim().write_inventory_lists(f.inventory());
    Brellan::test_support::cli_process process;
    const auto csv = process.home.path() / "captures.csv";

    cli_result r;
    std::thread run([&] {
        r = process.run(f.documents(),
                        "capture --meter AUX20000 --meter AUX20001 --repeat 40 --reconnect --csv " +
                            Brellan::test_support::quoted(csv.string()));
    });
    // Captured rows of a meter in the file (a failed capture's row has no values).
    const auto rows_of = [&](const std::string& id) {
        const std::string text = Brellan::test_support::read_all(csv);
        const std::string row = "," + id + ",4.788e-2,";
        std::size_t n = 0;
        for (std::size_t at = text.find(row); at != std::string::npos; at = text.find(row, at + 1)) {
            ++n;
        }
        return n;
    };
    const auto wait_for = [&](const std::string& id, std::size_t n) {
        for (int i = 0; i < 300 && rows_of(id) < n; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return rows_of(id);
    };
    ASSERT_GE(wait_for("AUX20000", 2), 2u);
    f.sim().unplug(0);
    std::this_thread::sleep_for(300ms); // the capture under way ends
    const std::size_t before_away = rows_of("AUX20000");
    const std::size_t other_before = rows_of("AUX20001");
    EXPECT_GE(wait_for("AUX20001", other_before + 4), other_before + 4) << "the other meter goes on";
    EXPECT_EQ(rows_of("AUX20000"), before_away) << "nothing captured while the meter is away";
    f.sim().replug(0);
    EXPECT_GE(wait_for("AUX20000", before_away + 2), before_away + 2) << "rows again after the return";
    run.join();

    // (The captures of the meter while it was away failed, so the run's status says so.)
    EXPECT_NE(r.err.find("AUX20000: connection lost\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AUX20000: reconnected\n"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("connection lost"), r.err.find("reconnected"));
    EXPECT_EQ(r.err.find("AUX20001:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Read or Write Error"), std::string::npos) << r.err;
    const std::string text = Brellan::test_support::read_all(csv);
    EXPECT_EQ(text.rfind("Date-Time,Meter,", 0), 0u) << "one file, its header once";
    EXPECT_EQ(text.find("Date-Time", 1), std::string::npos);
    EXPECT_EQ(rows_of("AUX20001"), 40u) << "every capture of the other meter is in the file";
    // The lost meter's failed rows are printed, but the file gets no line for them, as the window's
    // recording does.
    EXPECT_NE(r.out.find(",AUX20000,Error(-997)"), std::string::npos) << r.out;
    EXPECT_EQ(text.find(",AUX20000,Error"), std::string::npos) << text;
}

// The same meter lost a second time after its return is reported again, and taken back again.
TEST(cli_reconnect, a_second_loss_of_the_same_meter_is_reported_again) {
    meter_fixture f(1, 0, "TVR/");
    f.sim().set_stable_link(0, f.documents() / "usb-zorvik_AUX20000-if00");
    f.sim().write_inventory_lists(f.inventory());
    background_cli cli(f.documents(), "read --count 0 --interval-ms 100 --reconnect");
    ASSERT_TRUE(cli.wait_for(&background_cli::out, "\n", 2)) << cli.err();
    for (std::size_t round = 1; round <= 2; ++round) {
        f.sim().unplug(0);
        EXPECT_TRUE(cli.wait_for(&background_cli::err, "AUX20000: connection lost\n", round))
            << round << cli.err();
        f.sim().replug(0);
        EXPECT_TRUE(cli.wait_for(&background_cli::err, "AUX20000: reconnected\n", round))
            << round << cli.err();
    }
    const cli_result r = cli.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "AUX20000: connection lost\nAUX20000: reconnected\n"
                     "AUX20000: connection lost\nAUX20000: reconnected\n");
}

// capture --repeat --reconnect ended by SIGTERM while a meter is away or after it was: exit status 0,
// and the loss said once, not an error for every capture that found the meter gone. A run whose only
// meter is away waits for it instead of running through its captures as failure rows.
TEST(cli_reconnect, repeated_capture_says_a_loss_once_and_ends_on_sigterm_with_status_0) {
    std::vector<zsim::meter_config> meters;
    for (int k = 0; k < 2; ++k) {
        meters.push_back(Brellan::test_support::default_meter_config(k));
        meters.back().factors = {{"Visible", "1.0e+03", 1.0e3}};
        meters.back().factor_in_use = 1;
        meters.back().light.flash_peak_current = 5.0e-4;
        meters.back().light.trigger_delay_ms = 1;
    }
    meter_fixture f(meters, {}, "TVR/");
    f.sim().set_stable_link(0, f.documents() / "usb-zorvik_AUX20000-if00");
    f.sim().write_inventory_lists(f.inventory());
    const std::string good_row = ",AUX20000,4.788e-2,";
    const std::string failure_row = ",AUX20000,Error(-997),";
    const struct {
        std::string meters;
        bool only_meter;
    } cases[] = {{"--meter AUX20000", true}, {"--meter AUX20000 --meter AUX20001", false}};
    for (const auto& c : cases) {
        background_cli cli(f.documents(), "capture " + c.meters + " --repeat 100000 --reconnect");
        ASSERT_TRUE(cli.wait_for(&background_cli::out, good_row, 2)) << c.meters << ": " << cli.err();
        f.sim().unplug(0);
        EXPECT_TRUE(cli.wait_for(&background_cli::err, "AUX20000: connection lost\n", 1)) << c.meters;
        std::this_thread::sleep_for(1s);
        const std::size_t failures = count_of(cli.out(), failure_row);
        if (c.only_meter) {
            EXPECT_EQ(failures, 1u) << "the capture that found the meter gone, then a wait for it";
        } else {
            EXPECT_GE(failures, 2u) << "a failure row in every capture of the meters";
        }
        const std::size_t good_before = count_of(cli.out(), good_row);
        f.sim().replug(0);
        EXPECT_TRUE(cli.wait_for(&background_cli::out, good_row, good_before + 2)) << c.meters;
        const cli_result r = cli.stop();
        EXPECT_EQ(r.status, 0) << c.meters << ": " << r.err;
        EXPECT_EQ(r.err, "AUX20000: connection lost\nAUX20000: reconnected\n") << c.meters;
    }
}

// A meter unplugged while profile captures or downloads is named as lost, not as a meter without
// data (which points at its factors and triggers) nor as data that could not be parsed. When it went
// during the capture, the others' download and profile go on without it. Its replies are paced at
// 115200 baud, so that its download of 4000 samples lasts seconds, and each capture lasts 1 s, so
// that the meter is gone before its results are read back.
TEST(cli_reconnect, profile_names_a_meter_unplugged_during_capture_or_download_as_lost) {
    std::vector<zsim::meter_config> meters;
    for (int k = 0; k < 2; ++k) {
        meters.push_back(Brellan::test_support::default_meter_config(k));
        meters.back().factors = {{"Visible", "1.0e+03", 1.0e3}};
        meters.back().factor_in_use = 1;
    }
    meters[0].baud_pacing = 115200;
    const std::string time_shift_warning = "Warning: Manual triggering of multiple devices does not occur "
                                           "simultaneously.  Time shifts will appear in data.\n";
    const struct {
        std::string meters;
        std::string unplug_at; // the command to the meter after which it is unplugged
        std::chrono::milliseconds later;
        std::string err;
        std::string csv_header; // empty: no file
    } cases[] = {
        // In the middle of the samples (the count line has come).
        {"--meter AUX20000", "getlogdata", 300ms, "AUX20000: connection lost\n", ""},
        {"--meter AUX20000 --meter AUX20001", "getlogdata", 300ms, "AUX20000: connection lost\n", ""},
        {"--meter AUX20000 --meter AUX20001", "captureflash ", 0ms,
         "AUX20000: connection lost\n" + time_shift_warning, "Time (secs),AUX20000,AUX20001\r\n"},
    };
    for (const auto& c : cases) {
        const std::string what = c.meters + ", unplugged at " + c.unplug_at;
        meter_fixture f(meters, {}, "TVR/");
        Brellan::test_support::cli_process process;
        const auto csv = process.home.path() / "profile.csv";
        cli_result r;
        std::thread run([&] {
            r = process.run(f.documents(),
                            "profile " + c.meters + " --duration-ms 1000 --csv " + quoted(csv.string()));
        });
        const auto arrived = [&] {
            const auto sent = f.sim().received_commands(0);
            return std::any_of(sent.begin(), sent.end(),
                               [&](const std::string& command) { return command.starts_with(c.unplug_at); });
        };
        for (int i = 0; i < 2000 && !arrived(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(arrived()) << what;
        std::this_thread::sleep_for(c.later);
        f.sim().unplug(0);
        run.join();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
        const std::string written = Brellan::test_support::read_all(csv);
        EXPECT_EQ(written.substr(0, written.find('\n') + 1), c.csv_header) << what;
    }
}

TEST(cli_reconnect, read_without_the_option_still_ends_at_the_failure) {
    meter_fixture f(1, 0, "TVR/");
    Brellan::test_support::cli_process process;
    cli_result r;
    std::thread run([&] { r = process.run(f.documents(), "read --count 40 --interval-ms 100"); });
    std::this_thread::sleep_for(1500ms);
    f.sim().unplug(0);
    run.join();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read or Write Error."), std::string::npos) << r.err;
}

} // namespace
