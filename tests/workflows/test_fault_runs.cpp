// The window offscreen against meters that misbehave while the workflows run: replies that stop,
// come late, lack their line end or run past the reply buffer during the live loop; late replies
// and an intruder on the reply port during captures; a serial line hung up in the middle of a log
// download and of a repeating-profile run; a Reports folder that cannot be written when a result is
// saved or a recording starts. Each case checks what the user sees, that the window neither hangs
// nor dies, and that the live loop carries on (or closes the window with its message).
#include "app/table_model.h"
#include "tests/app/panel_window.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Brellan::testing::started_window;
using steady = std::chrono::steady_clock;

const QString read_write_error =
    QStringLiteral("Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.");

// A meter with a factor in use (light level = current x 1000), 1 uA of steady light and a flash
// that peaks at 0.5 mA.
zsim::meter_config meter(int k) {
    zsim::meter_config c = Brellan::test_support::default_meter_config(k);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
    return c;
}

QStringList row_texts(Brellan::Form1& w, int row) {
    QStringList texts;
    for (int c = 0; c < w.FlashResultsDGV_model->columns(); ++c) {
        texts.push_back(w.FlashResultsDGV_model->cell(row, c));
    }
    return texts;
}

fs::path reports(started_window& s) {
    return Brellan::reports_folder(s.link().documents_root());
}

// The live loop of a serial or wireless meter while its replies go wrong: the display keeps its last
// reading where no reading comes (nothing of the failure shows as a value), no message appears, the
// window stays; once the meter behaves again the next readings come through.
TEST(FaultRuns, LiveLoopRidesOutRepliesThatGoWrong) {
    struct fault_case {
        const char* name;
        bool wireless;
        zsim::faults fault;
        bool display_held; // no reading can arrive while the fault lasts
        double level;      // the steady current set with the fault, in amperes
        QString shown;     // its display once the meter answers again
    };
    const auto with = [](auto change) {
        zsim::faults f;
        change(f);
        return f;
    };
    const std::vector<fault_case> cases = {
        {"serial no reply", false, with([](zsim::faults& f) { f.no_reply = true; }), true, 2e-6, "2.000e-6"},
        {"serial reply later than its time-out", false, with([](zsim::faults& f) { f.late_reply_ms = 2300; }),
         true, 4e-6, "4.000e-6"},
        {"serial reply without line end", false, with([](zsim::faults& f) { f.no_line_feed = true; }), true,
         8e-6, "8.000e-6"},
        {"serial reply past the buffer", false, with([](zsim::faults& f) { f.over_long_reply = true; }),
         false, 1.6e-5, "1.600e-5"},
        {"wireless datagrams lost", true, with([](zsim::faults& f) { f.drop_datagrams = 6; }), false, 2e-6,
         "2.000e-6"},
        {"wireless reply later than its time-out", true, with([](zsim::faults& f) { f.late_reply_ms = 150; }),
         false, 4e-6, "4.000e-6"},
    };
    for (const bool wireless : {false, true}) {
        started_window s(wireless ? std::vector<zsim::meter_config>{} : std::vector{meter(0)},
                         wireless ? std::vector{meter(0)} : std::vector<zsim::meter_config>{});
        ASSERT_TRUE(s.started()) << s.describe();
        Brellan::Form1& w = s.w();
        for (const fault_case& c : cases) {
            if (c.wireless != wireless) {
                continue;
            }
            const QString before = w.MainDataDisplayTB->text();
            zsim::scene lit = meter(0).light;
            lit.steady_current = c.level;
            s.sim().set_faults(0, c.fault);
            s.sim().set_scene(0, lit);
            QTest::qWait(2600); // past the serial reading's 2 s time-out
            if (c.display_held) {
                EXPECT_EQ(w.MainDataDisplayTB->text(), before) << c.name;
            }
            s.sim().set_faults(0, {});
            // The new light level shows once the meter answers as it should.
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.MainDataDisplayTB->text() == c.shown; }, 8000))
                << c.name << ": " << w.MainDataDisplayTB->text().toStdString();
            EXPECT_TRUE(w.isVisible()) << c.name;
            EXPECT_TRUE(s.dialogs().take_messages().isEmpty()) << c.name;
        }
    }
}

// A serial meter whose replies come later than the summary poll waits: the capture itself is awaited
// (its time-out is long), the summary poll times out, and row 0 says so; the next capture after the
// meter recovers is whole again.
TEST(FaultRuns, SerialCaptureWithRepliesTooLateForTheSummaryPoll) {
    started_window s({meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const QString id = QString::fromStdString(w.pr_selected_device);
    zsim::faults late;
    late.late_reply_ms = 2300;
    s.sim().set_faults(0, late);
    const auto start = steady::now();
    w.FlashCaptureButton->click();
    // The pause, the late capture reply and one summary poll's 2 s time-out: far below the capture's.
    EXPECT_LT(steady::now() - start, 10s);
    const QStringList failed = row_texts(w, 0);
    ASSERT_EQ(failed.size(), 8);
    EXPECT_EQ(failed[0], id);
    EXPECT_TRUE(failed[1].startsWith("Error(")) << failed.join(",").toStdString();
    EXPECT_EQ(failed.mid(2), (QStringList{"", "", "", "", "1mA", "Low"}));
    EXPECT_TRUE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    EXPECT_TRUE(w.pr_doBackgroundWorker);

    s.sim().set_faults(0, {});
    QTest::qWait(2500); // the late replies still on their way arrive and go stale
    w.FlashCaptureButton->click();
    const QStringList row = row_texts(w, 0);
    ASSERT_EQ(row.size(), 8);
    EXPECT_EQ(row[0], id);
    EXPECT_EQ(row[2], "5.000e-1") << row.join(",").toStdString(); // the flash's plateau
    EXPECT_EQ(row[5], "50");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

// A wireless capture while another address floods the reply port with a forged answer that would make
// the capture fail ("777") and the meter answers late: the row holds the meter's own summary.
TEST(FaultRuns, WirelessCaptureUnderAnIntruderAndLateReplies) {
    started_window s({}, {meter(0)});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    const QString id = QString::fromStdString(w.pr_selected_device);

    const std::string intruder_ip = Brellan::test_support::unique_loopback_address();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, intruder_ip.c_str(), &from.sin_addr), 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to = from;
    to.sin_port = htons(static_cast<uint16_t>(s.sim().reply_port(0)));
    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        while (!stop) {
            ::sendto(fd, "777 forged", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(3ms);
        }
    });
    zsim::faults late;
    late.late_reply_ms = 40; // the forged answers are always there first
    s.sim().set_faults(0, late);
    for (int capture = 0; capture < 2; ++capture) {
        w.FlashCaptureButton->click();
        const QStringList row = row_texts(w, 0);
        ASSERT_EQ(row.size(), 8);
        EXPECT_EQ(row[0], id);
        EXPECT_EQ(row[2], "5.000e-1") << row.join(",").toStdString(); // the flash's plateau
        EXPECT_EQ(row[5], "50");
        EXPECT_FALSE(w.FlashCaptureErrorLabel->isVisibleTo(w.FlashCaptureTab));
    }
    stop = true;
    intruder.join();
    ::close(fd);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(s.dialogs().messages.isEmpty());
}

// The serial line goes away while the profile's log download is under way: the profile says the
// meter's connection was lost (not that it had no data), the meter's download ends at once, and the
// live loop then closes the window with its message.
TEST(FaultRuns, LineHungUpInTheMiddleOfAProfileDownload) {
    started_window s({meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.FlashIntegrationTimeUD->setValue(40); // 2000 samples 20 us apart
    int hung_at = -1;
    QObject::connect(w.DefaultProgressBar, &QProgressBar::valueChanged, [&](int value) {
        if (hung_at < 0 && value > 0 && value < w.DefaultProgressBar->maximum() / 2) {
            hung_at = value;
            s.sim().hang_up(0);
        }
    });
    const auto start = steady::now();
    w.CapturePlusProfileSelectedButton->click();
    EXPECT_LT(steady::now() - start, 10s);
    ASSERT_GT(hung_at, 0) << "the download showed no progress to hang up in";
    EXPECT_TRUE(w.FlashProfileErrorLabel->isVisibleTo(w.FlashProfileTab));
    EXPECT_EQ(w.FlashProfileErrorLabel->text().toStdString(),
              "AUX20000: connection lost during the profile download.");
    EXPECT_FALSE(w.DefaultMessagePanel->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
    EXPECT_EQ(s.dialogs().messages, QStringList{read_write_error});
}

// The serial line goes away during a repeating-profile run: the run ends with its label, and the
// live loop then closes the window with its message.
TEST(FaultRuns, LineHungUpDuringARepeatingProfileRun) {
    zsim::meter_config c = meter(0);
    c.light.steady_current = 1e-8;
    c.light.pulse_rate_hz = 2;
    c.light.pulse_peak_current = 1e-6;
    c.light.pulse_width_ms = 5;
    started_window s({c}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
    w.getpeak_capture_count_ud->setValue(5);
    std::thread hang([&s] {
        std::this_thread::sleep_for(1200ms);
        s.sim().hang_up(0);
    });
    const auto start = steady::now();
    w.getpeak_selected_button->click();
    hang.join();
    EXPECT_LT(steady::now() - start, 15s);
    EXPECT_TRUE(w.getpeak_error_label->isVisibleTo(w.RepeatingProfileTab));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
    EXPECT_EQ(s.dialogs().messages, QStringList{read_write_error});
}

// Saving a result or starting a recording where nothing can be written: a Reports folder that is a
// file (which also stops root, unlike a read-only folder). Each action says it failed and writes
// nothing anywhere.
TEST(FaultRuns, SavingWhereTheReportsFolderCannotBeWritten) {
    started_window s({meter(0)}, {});
    ASSERT_TRUE(s.started()) << s.describe();
    Brellan::Form1& w = s.w();
    w.FlashIntegrationTimeUD->setValue(2);
    w.CapturePlusProfileSelectedButton->click();
    ASSERT_GT(w.FlashProfileDGV_model->data_rows(), 0);

    const fs::path folder = reports(s);
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    struct save_case {
        const char* name;
        QPushButton* button;
        QString message;
    };
    for (const save_case& c :
         {save_case{"flash profile", w.FlashProfileSaveToFileButton, "Error saving file."},
          save_case{"repeating profile", w.RepeatingProfileSaveToFileButton, "Error saving file."},
          save_case{"recording", w.FlashCaptureSaveToFileButton, "Error starting save function."}}) {
        c.button->click();
        EXPECT_EQ(s.dialogs().take_messages(), QStringList{c.message}) << c.name;
        EXPECT_TRUE(fs::is_regular_file(folder)) << c.name;
        EXPECT_EQ(fs::file_size(folder), 12u) << c.name;
    }
    EXPECT_FALSE(w.pr_recording);
    EXPECT_EQ(w.FlashCaptureSaveToFileButton->text(), "Start Saving To File");

    // A disk that fills up in the middle of the profile: the save says so, and leaves no file behind
    // (neither a half-written profile nor the automatic name reserved for it).
    fs::remove(folder);
    fs::create_directories(folder);
    w.FlashIntegrationTimeUD->setValue(40);
    w.CapturePlusProfileSelectedButton->click();
    ASSERT_GT(w.FlashProfileDGV_model->data_rows(), 1000);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    w.FlashProfileSaveToFileButton->click();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(s.dialogs().take_messages(), QStringList{"Error saving file."});
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(w.isVisible());
}

} // namespace
