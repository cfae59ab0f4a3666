// The small pieces under the transports: COM port numbering, reading the input files, the personality
// rule, reply numbers, reply time-outs by command prefix, digit grouping of the inventory file.
#include "meter_link/com_port_list.h"
#include "meter_link/input_file.h"
#include "meter_link/locale_number.h"
#include "meter_link/path_watch.h"
#include "meter_link/personality.h"
#include "meter_link/port_access.h"
#include "meter_link/reply_text.h"
#include "meter_link/udp_socket.h"
#include "meter_link/zorvik_interface.h"
#include "tests/support/meter_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Brellan {
namespace {

using test_support::temp_folder;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void touch(const std::filesystem::path& path) {
    write_file(path, "");
}

TEST(com_port_list, file_names_numbers_and_usb_devices_take_the_rest_in_name_order) {
    temp_folder dir("brellan-comports");
    const auto dev = dir.path() / "dev";
    std::filesystem::create_directories(dev);
    for (const char* name : {"ttyUSB0", "ttyACM10", "ttyACM2", "ttyS0", "ttyACM0", "console"}) {
        touch(dev / name);
    }
    const auto list = dir.path() / "serial port list.csv";
    write_file(list, "3,/dev/pts/7\r\n"
                     "garbage line\n"
                     "x,/dev/pts/9\n"
                     "0,/dev/pts/1\n"
                     "256,/dev/pts/2\n"
                     "5,\n"
                     "3,/dev/pts/8\n" // the first line naming a number wins
                     " 7 , " +
                         (dev / "ttyACM2").string() + "\n"); // named by the file: not numbered again
    const com_port_list ports(list, dev);

    EXPECT_EQ(ports.device_path(1), dev / "ttyACM0");
    EXPECT_EQ(ports.device_path(2), dev / "ttyACM10");
    EXPECT_EQ(ports.device_path(3), std::filesystem::path("/dev/pts/7"));
    EXPECT_EQ(ports.device_path(4), dev / "ttyUSB0");
    EXPECT_EQ(ports.device_path(5), std::nullopt);
    EXPECT_EQ(ports.device_path(7), dev / "ttyACM2");
    EXPECT_EQ(ports.device_path(8), std::nullopt);
    EXPECT_EQ(ports.device_path(0), std::nullopt);
    EXPECT_EQ(ports.device_path(256), std::nullopt);
}

// serial/by-id names a device by vendor, model and serial number: whichever ttyACM the kernel gave it
// this time, a meter keeps its number; a device the file names under any name is not numbered again.
TEST(com_port_list, stable_names_come_first_and_each_device_is_numbered_once) {
    temp_folder dir("brellan-comports");
    const auto dev = dir.path() / "dev";
    const auto by_id = dev / "serial" / "by-id";
    std::filesystem::create_directories(by_id);
    for (const char* name : {"ttyACM0", "ttyACM1", "ttyUSB0"}) {
        touch(dev / name);
    }
    const auto a = by_id / "usb-ZORVIK_Meter_A-if00";
    const auto b = by_id / "usb-ZORVIK_Meter_B-if00";
    const auto list = dir.path() / "serial port list.csv";
    using path = std::filesystem::path;
    const struct {
        const char* what;
        const char* a_target; // the kernel name of meter A this time
        std::string list;
        std::vector<std::optional<path>> com; // COM1, COM2, ...
    } cases[] = {
        {"A plugged in first", "../../ttyACM0", "", {a, b, dev / "ttyUSB0", std::nullopt}},
        {"B plugged in first", "../../ttyACM1", "", {a, b, dev / "ttyUSB0", std::nullopt}},
        {"pinned by its stable name", "../../ttyACM0", "3," + b.string() + "\n", {a, dev / "ttyUSB0", b}},
        {"named by its kernel name",
         "../../ttyACM0",
         "1," + (dev / "ttyACM0").string() + "\n",
         {dev / "ttyACM0", b, dev / "ttyUSB0", std::nullopt}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        std::filesystem::create_symlink(c.a_target, a);
        std::filesystem::create_symlink(
            std::string(c.a_target) == "../../ttyACM0" ? "../../ttyACM1" : "../../ttyACM0", b);
        write_file(list, c.list);
        const com_port_list ports(list, dev);
        for (std::size_t n = 0; n < c.com.size(); ++n) {
            EXPECT_EQ(ports.device_path(static_cast<int>(n + 1)), c.com[n]) << c.what << ", COM" << n + 1;
        }
    }
}

// The message about devices the user may not open names each device under its group, and one fix per
// group.
TEST(port_access, the_message_names_the_devices_by_group_and_the_fix_for_each) {
    using d = denied_device;
    const struct {
        std::vector<denied_device> denied;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{d{"/dev/ttyACM0", "dialout"}},
         "This user may not open the serial device /dev/ttyACM0 (group dialout): a meter on it cannot be "
         "found.\n\nTo use it, add yourself to the group that owns it, then log out and log in again:\n"
         "    sudo usermod -aG dialout $USER"},
        {{d{"/dev/ttyACM0", "dialout"}, d{"/dev/ttyUSB1", "dialout"}},
         "This user may not open the serial devices /dev/ttyACM0, /dev/ttyUSB1 (group dialout): meters on "
         "them "
         "cannot be found.\n\nTo use them, add yourself to the group that owns them, then log out and log in "
         "again:\n    sudo usermod -aG dialout $USER"},
        {{d{"/dev/ttyACM0", "dialout"}, d{"/dev/ttyUSB0", "plugdev"}, d{"/dev/ttyACM1", "dialout"}},
         "This user may not open the serial devices /dev/ttyACM0, /dev/ttyACM1 (group dialout); /dev/ttyUSB0 "
         "(group plugdev): meters on them cannot be found.\n\nTo use them, add yourself to the groups that "
         "own them, then log out and log in again:\n    sudo usermod -aG dialout $USER\n    sudo usermod -aG "
         "plugdev $USER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_message(c.denied), c.text);
    }
}

TEST(com_port_list, missing_file_and_folder_give_no_ports) {
    const com_port_list ports("/nonexistent/serial port list.csv", "/nonexistent/dev");
    for (int n = 1; n <= com_port_list::max_port; ++n) {
        EXPECT_EQ(ports.device_path(n), std::nullopt) << n;
    }
}

TEST(com_port_list, every_line_end_and_a_byte_order_mark_keep_all_ports) {
    temp_folder dir("brellan-comports");
    const auto list = dir.path() / "serial port list.csv";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF", "3,/dev/pts/7\n5,/dev/pts/9\n"},
        {"CR LF", "3,/dev/pts/7\r\n5,/dev/pts/9\r\n"},
        {"CR", "3,/dev/pts/7\r5,/dev/pts/9\r"},
        {"mixed, no final line end", "3,/dev/pts/7\r5,/dev/pts/9"},
        {"byte-order mark", "\xEF\xBB\xBF"
                            "3,/dev/pts/7\r\n5,/dev/pts/9\r\n"},
    };
    for (const auto& c : cases) {
        write_file(list, c.text);
        const com_port_list ports(list, dir.path() / "no-dev");
        EXPECT_EQ(ports.device_path(3), std::filesystem::path("/dev/pts/7")) << c.what;
        EXPECT_EQ(ports.device_path(5), std::filesystem::path("/dev/pts/9")) << c.what;
        EXPECT_EQ(ports.device_path(4), std::nullopt) << c.what;
    }
}

// Things a user may find in place of an input file. Each must be refused at once: none may block the
// reader (a FIFO without a writer), feed it without end (/dev/zero, /dev/urandom) or fill memory.
enum class bad_file { fifo, endless_zeros, endless_random, folder, over_one_mebibyte };
constexpr bad_file bad_files[] = {bad_file::fifo, bad_file::endless_zeros, bad_file::endless_random,
                                  bad_file::folder, bad_file::over_one_mebibyte};

// Puts `kind` at `path`; an over-long file holds `valid_start` and then a line that would be ignored.
void make_bad_file(const std::filesystem::path& path, bad_file kind, const std::string& valid_start) {
    std::filesystem::remove_all(path);
    switch (kind) {
    case bad_file::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case bad_file::endless_zeros:
        std::filesystem::create_symlink("/dev/zero", path);
        break;
    case bad_file::endless_random:
        std::filesystem::create_symlink("/dev/urandom", path);
        break;
    case bad_file::folder:
        std::filesystem::create_directory(path);
        break;
    case bad_file::over_one_mebibyte:
        write_file(path, valid_start + std::string(max_input_file_bytes, '#') + "\n");
        break;
    }
}

TEST(input_files, only_regular_files_up_to_one_mebibyte_are_read) {
    temp_folder dir("brellan-inputs");
    const auto path = dir.path() / "list.csv";
    for (const bad_file kind : bad_files) {
        make_bad_file(path, kind, "1,/dev/pts/1\n");
        const auto start = std::chrono::steady_clock::now();
        const input_file file = read_input_file(path);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(file.state, input_file::status::unreadable) << static_cast<int>(kind);
        EXPECT_FALSE(file.problem.empty());
        EXPECT_TRUE(file.content.empty());
        // The serial list's reader takes such a file as no list: no port named, the reason kept.
        const com_port_list ports(path, dir.path() / "no-dev");
        EXPECT_EQ(ports.device_path(1), std::nullopt) << static_cast<int>(kind);
        EXPECT_TRUE(ports.problem()) << static_cast<int>(kind);
    }
    std::filesystem::remove_all(path);
    EXPECT_EQ(read_input_file(path).state, input_file::status::missing);
    EXPECT_FALSE(com_port_list(path, dir.path() / "no-dev").problem());

    // The bound itself is still read.
    write_file(path, std::string(max_input_file_bytes, 'x'));
    const input_file largest = read_input_file(path);
    EXPECT_EQ(largest.state, input_file::status::ok);
    EXPECT_EQ(largest.content.size(), std::size_t{1} << 20);
}

TEST(personality, morvell_wins_and_everything_else_is_tvr) {
    const struct {
        const char* path;
        const char* sub_folder;
    } cases[] = {
        {"/opt/Tavrosa/bin/brellan", "TVR/"},
        {"/opt/Morvell/bin/brellan", "Morvell/"},
        {"/opt/Tavrosa/Morvell/brellan", "Morvell/"},
        {"/opt/Morvell/Tavrosa/brellan", "Morvell/"},
        {"/opt/morvell/brellan", "TVR/"}, // case-sensitive
        {"/usr/bin/brellan", "TVR/"},
        {"", "TVR/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(personality_sub_folder(c.path), c.sub_folder) << c.path;
    }
}

TEST(reply_text, value_is_the_leading_number_as_strtod_reads_it) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"-999 unknown command\r\n", -999},
        {"1.5e-07\r\n", 1.5e-7},
        {"  42abc", 42},
        {"ZV10001\r\n", 0},
        {"NOT-DEFINED\r\n", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 16},
        {"+3.", 3},
        {"1,5", 1}, // the C locale's decimal point, whatever the user's locale
        {"inf", INFINITY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_value(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isnan(reply_value("nan")));
}

TEST(reply_text, value_ignores_a_comma_decimal_locale) {
    // The build compiles a German locale for this test, so it runs on machines that have none.
    ::setenv("LOCPATH", BRELLAN_TEST_LOCALE_DIR, 1);
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    for (const char* name : comma_locales) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    if (!switched) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(reply_value("2.5"), 2.5);
    EXPECT_EQ(reply_value("-1.5e-3 A"), -1.5e-3);
    std::setlocale(LC_NUMERIC, before.c_str());
    ::unsetenv("LOCPATH");
}

TEST(reply_text, strip_line_end_removes_only_trailing_cr_and_lf) {
    EXPECT_EQ(strip_line_end("abc\r\n"), "abc");
    EXPECT_EQ(strip_line_end("abc\n\r\n\r"), "abc");
    EXPECT_EQ(strip_line_end("a\rb\n"), "a\rb");
    EXPECT_EQ(strip_line_end(" name \r\n"), " name ");
    EXPECT_EQ(strip_line_end("\r\n"), "");
}

TEST(reply_text, eight_bit_bytes_become_their_utf8_characters) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain ASCII\x7F\r\n", "plain ASCII\x7F\r\n"},
        {"\x80", "\xC2\x80"},
        {"B\xFCro", "B\xC3\xBCro"},
        {"\xC0\xFF", "\xC3\x80\xC3\xBF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(latin1_to_utf8(c.bytes), c.text) << c.bytes;
    }
}

TEST(reply_timeout, chosen_from_the_first_letters) {
    const struct {
        const char* command;
        bool wireless;
        int ms;
    } cases[] = {
        {"gc", false, 2001},
        {"gc", true, 100},
        {"stoppeak", false, 2001},
        {"clearambientlevel", false, 2001},
        {"set5vbias", false, 3000},
        {"set5vbias", true, 3000},
        {"usefeedbackres 2", false, 3000},
        {"setuserdark", false, 80000}, // long-running, although it begins with "set"
        {"captureflash 3 low 0 2 1 0 80 0 0", true, 80000},
        {"eraselogdata", false, 80000},
        {"getlogdata", false, 80000},
        {"startpeak 1 2", false, 80000},
        {"Set", false, 2001}, // case matters
        {"", false, 2001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zorvik_interface::reply_timeout_ms(c.command, c.wireless), c.ms) << c.command;
    }
}

TEST(udp_address, only_a_whole_dotted_quad_is_an_address) {
    using namespace std::string_literals;
    EXPECT_EQ(parse_ipv4("127.0.0.2"), htonl(0x7F000002u));
    for (const std::string& text : {"127.0.0.2\0"s, "127.0.0.2\0\0\0\0"s, " 127.0.0.2"s, "127.0.0.2 "s,
                                    "127.1"s, "01.2.3.4"s, "127.0.0.256"s, "localhost"s, "::1"s, ""s}) {
        EXPECT_FALSE(parse_ipv4(text).has_value()) << text;
    }
}

// A log download's lines arrive as a stream of small datagrams; while the reading thread is held up
// for a moment they must queue, not be dropped (a dropped line leaves the download waiting for it).
// A burst of 1000 sample lines sent to a reply port nobody reads yet is all there afterwards. The
// kernel caps a socket's buffer at net.core.rmem_max: below 1 MiB the test cannot hold.
TEST(udp_reply_port, a_burst_of_lines_queues_while_nobody_reads) {
    long rmem_max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
    if (rmem_max < (1 << 20)) {
        GTEST_SKIP() << "net.core.rmem_max is " << rmem_max << " bytes";
    }
    const int port = test_support::free_loopback_port(SOCK_DGRAM);
    const auto reply_port = udp_socket::bind_any(port);
    const auto meter = udp_socket::connect_to("127.0.0.1", port);
    constexpr int lines = 1000;
    for (int i = 0; i < lines; ++i) {
        ASSERT_TRUE(meter->send(std::to_string(i) + ".000000e-04,1.234567e-06\r", 100));
    }
    int received = 0;
    while (reply_port->receive(100)) {
        ++received;
    }
    EXPECT_EQ(received, lines);
}

TEST(locale_number, reply_port_grouping_follows_the_locale) {
    EXPECT_EQ(group_thousands(5000, QLocale(QLocale::English, QLocale::UnitedStates)), "5,000");
    EXPECT_EQ(group_thousands(50000, QLocale(QLocale::German, QLocale::Germany)), "50.000");
    EXPECT_EQ(group_thousands(999, QLocale(QLocale::English, QLocale::UnitedStates)), "999");
    EXPECT_EQ(group_thousands(5000, QLocale::c()), "5,000");
}

// The watch for a device path that comes back, on a path two folders deep as /dev/serial/by-id/NAME
// is: each step is done and then waited for, and reports the path or, within 100 ms, nothing. A
// folder on the way may be missing when the watch starts or go away and come back, as udev's
// /dev/serial does with the last USB serial device.
TEST(path_watch, reports_its_path_when_made_moved_in_or_given_a_mode_and_nothing_else) {
    namespace fs = std::filesystem;
    using step = std::pair<std::function<void(const fs::path&)>, bool>; // done in the folder; reported
    const auto folders = [](const fs::path& top) { fs::create_directories(top / "serial" / "by-id"); };
    const auto meter = [](const fs::path& top) { return top / "serial" / "by-id" / "meter"; };
    struct row {
        const char* what;
        std::function<void(const fs::path&)> before; // before the watch starts
        std::vector<step> steps;
    };
    const std::vector<row> rows = {
        {"made in its folder", folders, {{[&](const fs::path& t) { touch(meter(t)); }, true}}},
        {"a link renamed over the old one",
         [&](const fs::path& t) {
             folders(t);
             fs::create_symlink("/dev/null", meter(t));
         },
         {{[&](const fs::path& t) {
               fs::create_symlink("/dev/zero", meter(t).string() + ".new");
               fs::rename(meter(t).string() + ".new", meter(t));
           },
           true}}},
        {"other names in its folder",
         folders,
         {{[&](const fs::path& t) {
               touch(t / "serial" / "by-id" / "other");
               touch(meter(t).string() + ".new");
               touch(t / "serial" / "meter");
           },
           false}}},
        {"its mode changed",
         [&](const fs::path& t) {
             folders(t);
             touch(meter(t));
         },
         {{[&](const fs::path& t) { fs::permissions(meter(t), fs::perms::owner_read); }, true}}},
        {"its folders made one by one after the watch started",
         [](const fs::path&) {},
         {{[](const fs::path& t) { fs::create_directory(t / "serial"); }, false},
          {[](const fs::path& t) { fs::create_directory(t / "serial" / "by-id"); }, false},
          {[&](const fs::path& t) { touch(meter(t)); }, true}}},
        {"its folders and itself made at once",
         [](const fs::path&) {},
         {{[&](const fs::path& t) {
               folders(t);
               touch(meter(t));
           },
           true}}},
        {"its folder gone with it, then made again",
         [&](const fs::path& t) {
             folders(t);
             touch(meter(t));
         },
         {{[](const fs::path& t) { fs::remove_all(t / "serial"); }, false},
          {[](const fs::path& t) { fs::create_directories(t / "serial" / "by-id"); }, false},
          {[&](const fs::path& t) { touch(meter(t)); }, true}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_folder dir("brellan-watch");
        r.before(dir.path());
        path_watch watch;
        ASSERT_TRUE(watch.available());
        watch.watch({meter(dir.path())});
        for (std::size_t k = 0; k < r.steps.size(); ++k) {
            r.steps[k].first(dir.path());
            const auto seen = watch.wait(r.steps[k].second ? 2000 : 100);
            EXPECT_EQ(seen,
                      r.steps[k].second ? std::vector<fs::path>{meter(dir.path())} : std::vector<fs::path>{})
                << "step " << k + 1;
        }
    }
}

TEST(path_watch, wake_ends_a_wait_without_end_and_a_path_no_longer_watched_is_not_reported) {
    temp_folder dir("brellan-watch");
    path_watch watch;
    watch.watch({dir.path() / "a"});
    watch.watch({dir.path() / "b"});
    touch(dir.path() / "a");
    watch.wake();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch.wait(-1).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    touch(dir.path() / "b");
    EXPECT_EQ(watch.wait(2000), std::vector<std::filesystem::path>{dir.path() / "b"});
}

} // namespace
} // namespace Brellan
