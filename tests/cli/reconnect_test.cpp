// brellan-cli read --reconnect across an unplugged and replugged meter: the command goes on, says
// so on the error stream, and its CSV file gets the meter's lines again once it is back.
#include "tests/cli/cli_process.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Brellan::test_support::cli_result;
using Brellan::test_support::meter_fixture;
using namespace std::chrono_literals;

std::size_t lines_in(const std::filesystem::path& file) {
    const std::string text = Brellan::test_support::read_all(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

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
