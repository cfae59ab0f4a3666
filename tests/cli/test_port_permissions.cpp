// A serial device the user may not open (a pseudo-terminal of another owner, reached through
// serial/by-id as a USB meter would be): the window and brellan-cli name it, its group and the fix,
// after their own messages. Root opens every device, so as root the checks run in a child process
// with the ids of "nobody" (setpriv); as an ordinary user the device is simply made unreadable.
// The child runs from copies of this test and of brellan-cli in a folder of its own under /tmp:
// "nobody" may not enter the build folder when the checkout lies in a private folder (root's home).
#include "app/form1.h"
#include "tests/app/window_fixture.h"
#include "tests/cli/cli_process.h"

#include <QApplication>
#include <QFrame>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Brellan::test_support::quoted;

constexpr char device_variable[] = "BRELLAN_TEST_DENIED_DEVICE";
constexpr char group_variable[] = "BRELLAN_TEST_DENIED_GROUP";
constexpr char cli_variable[] = "BRELLAN_TEST_CLI";

std::string group_name(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

// A fake /dev whose only USB serial device is the denied one.
fs::path fake_devices(const fs::path& folder, const fs::path& denied) {
    const fs::path by_id = folder / "serial" / "by-id";
    fs::create_directories(by_id);
    fs::create_symlink(denied, by_id / "usb-Other_Vendor_Serial_Adapter_0001-if00");
    return by_id / "usb-Other_Vendor_Serial_Adapter_0001-if00";
}

std::string expected_message(const fs::path& device, const std::string& group) {
    return "This user may not open the serial device " + device.string() + " (group " + group +
           "): a meter on it cannot be found.\n\nTo use it, add yourself to the group that owns it, then log "
           "out and log in again:\n    sudo usermod -aG " +
           group + " $USER";
}

// The checks themselves, as a user who may not open `denied`, with brellan-cli at `cli_exe`.
void check_as_unprivileged_user(const fs::path& denied, const std::string& group, const fs::path& cli_exe) {
    const QString no_devices = QStringLiteral(
        "No Devices Detected.\r\n\r\nEnsure other programs (other copies of Vexa, Pilo, Quen, etc.) are not "
        "accessing the device.\r\n\r\nExiting Program.");
    for (const int meters : {1, 0}) {
        Brellan::testing::window_under_test t(meters, 0);
        const fs::path device = fake_devices(t.no_devices.path(), denied);
        const QString message = QString::fromStdString(expected_message(device, group));
        t.window->show();
        // With a meter: start-up goes on, and the box comes once at its end. Without: after the
        // no-devices box.
        const QStringList expected = meters > 0 ? QStringList{message} : QStringList{no_devices, message};
        EXPECT_TRUE(QTest::qWaitFor([&] { return t.dialogs->messages.size() >= expected.size(); }, 30000));
        if (meters > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !t.window->DefaultMessagePanel->isVisible(); }, 30000));
            EXPECT_EQ(t.window->pr_zorvik_id->size(), 1u);
        }
        QTest::qWait(300);
        EXPECT_EQ(t.dialogs->messages, expected) << meters << " meters";

        t.window.reset(); // the meter's port is free again

        Brellan::test_support::cli_process cli;
        fake_devices(cli.devices, denied);
        const auto r = cli.run(t.meters.documents(), "list", cli_exe);
        const std::string cli_device =
            (cli.devices / "serial" / "by-id" / "usb-Other_Vendor_Serial_Adapter_0001-if00").string();
        EXPECT_EQ(r.status, meters > 0 ? 0 : 1);
        EXPECT_EQ(r.err,
                  (meters > 0 ? "" : "No Devices Detected.\n") + expected_message(cli_device, group) + "\n");
    }
}

// A folder under /tmp that every user may enter and read, owned by root (no other user may change
// what is in it); removed with everything in it.
class reachable_folder {
public:
    reachable_folder() {
        std::string pattern = "/tmp/brellan-nobody-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a folder under /tmp");
        }
        path_ = pattern;
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~reachable_folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    reachable_folder(const reachable_folder&) = delete;
    reachable_folder& operator=(const reachable_folder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(PortPermissions, DevicesTheUserMayNotOpenAreNamedWithTheirGroupAndTheFix) {
    if (const char* device = std::getenv(device_variable)) {
        const char* cli_exe = std::getenv(cli_variable);
        check_as_unprivileged_user(device, std::getenv(group_variable),
                                   cli_exe != nullptr ? fs::path(cli_exe) : fs::path(BRELLAN_CLI_PATH));
        return;
    }
    const Brellan::test_support::raw_pty pty = Brellan::test_support::open_raw_pty();
    if (::getuid() != 0) {
        // The owner himself may not open a device without permissions.
        ASSERT_EQ(::chown(pty.path.c_str(), static_cast<uid_t>(-1), ::getgid()), 0);
        ASSERT_EQ(::chmod(pty.path.c_str(), 0), 0);
        check_as_unprivileged_user(pty.path, group_name(::getgid()), BRELLAN_CLI_PATH);
        return;
    }
    // Root: the device belongs to root and the serial group, as a USB serial device does; the checks
    // run as "nobody", who is in neither.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || std::system("setpriv --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "running as root without a user \"nobody\" or setpriv to drop privileges to";
    }
    const group* dialout = ::getgrnam("dialout");
    const gid_t gid = dialout != nullptr ? dialout->gr_gid : 0;
    ASSERT_EQ(::chown(pty.path.c_str(), 0, gid), 0);
    ASSERT_EQ(::chmod(pty.path.c_str(), 0660), 0);

    // The programs, readable and runnable by everyone; a home, a temp and a runtime folder of nobody's
    // own.
    const reachable_folder folder;
    const fs::path self = folder.path() / "port_permissions_test";
    const fs::path cli_exe = folder.path() / "brellan-cli";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
    fs::copy_file(BRELLAN_CLI_PATH, cli_exe);
    const fs::path home = folder.path() / "home";
    const fs::path tmp = folder.path() / "tmp";
    const fs::path runtime = folder.path() / "runtime"; // Qt's, private to its user
    for (const fs::path& own : {home, tmp, runtime}) {
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << own;
    }
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path log = folder.path() / "child.log";
    const std::string command =
        "cd " + quoted(folder.path().string()) + " && setpriv --reuid=" + std::to_string(nobody->pw_uid) +
        " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups env HOME=" + quoted(home.string()) +
        " XDG_CONFIG_HOME=" + quoted((home / ".config").string()) + " TMPDIR=" + quoted(tmp.string()) +
        " XDG_RUNTIME_DIR=" + quoted(runtime.string()) + " " + device_variable + "=" +
        quoted(pty.path.string()) + " " + group_variable + "=" + quoted(group_name(gid)) + " " +
        cli_variable + "=" + quoted(cli_exe.string()) + " " + quoted(self.string()) +
        " --gtest_filter=PortPermissions.* >" + quoted(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << Brellan::test_support::read_all(log);
    // The child ran the checks rather than skipping them.
    EXPECT_NE(Brellan::test_support::read_all(log).find("[  PASSED  ] 1 test."), std::string::npos)
        << Brellan::test_support::read_all(log);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
