// The window's station feed against a real Mosquitto broker started by each test on loopback, and
// simulated meters: live readings arrive at the live loop's cadence with the keys and fields of
// brellan-cli read --json, a capture row arrives with those of capture --json, every repeating-profile
// pulse's figures arrive as the result boxes show them with the keys of peaks --json, the status text
// follows the broker, the CA file can be browsed for, the password lives only in its own file of mode
// 0600, and a refused password or a URL that does not parse is named in a message box.
#include "app/feed_preferences.h"
#include "app/mqtt_dialog.h"
#include "app/table_model.h"
#include "tests/cli/cli_process.h"
#include "tests/support/mqtt_broker.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Brellan::Form1;
using Brellan::MqttDialog;
using Brellan::testing::window_under_test;
using namespace Brellan::test_support;
using json = nlohmann::ordered_json;

// A payload as JSON; "discarded" when it is none, which every check below then fails on.
json parsed(const std::string& payload) {
    return json::parse(payload, nullptr, false);
}

std::vector<std::string> keys_of(const std::string& payload) {
    std::vector<std::string> keys;
    const json object = parsed(payload);
    if (object.is_object()) {
        for (const auto& member : object.get_ref<const json::object_t&>()) {
            keys.push_back(member.first);
        }
    }
    return keys;
}

// A payload's member `key`, or null with a failed check when it has none. Only through these: a
// missing key read with [] from a const object is undefined behaviour, and a payload without the
// key would crash the test instead of letting it report its other checks.
json field(const json& payload, const std::string& key) {
    if (!payload.is_object() || !payload.contains(key)) {
        ADD_FAILURE() << "no \"" << key << "\" in " << payload.dump();
        return nullptr;
    }
    return payload.at(key);
}

// The same for a number: NaN, with a failed check, when the member is missing or not a number.
double number(const json& payload, const std::string& key) {
    const json value = field(payload, key);
    if (!value.is_number()) {
        ADD_FAILURE() << "\"" << key << "\" is not a number in " << payload.dump();
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value.get<double>();
}

// A meter with a factor in use, 1 uA of steady light and a flash that peaks at 0.5 mA.
zsim::meter_config lit_meter() {
    zsim::meter_config c = default_meter_config(0);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1.0e-6;
    c.light.flash_peak_current = 5.0e-4 - 1.0e-6;
    return c;
}

// Preferences in a folder of this test's own: the app tests share one home and run in parallel.
class StationFeed : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(preferences.path().string()));
    }
    // Remembers publishing to `broker` under "lab/bench4" at QoS 1, as the dialog would.
    static void remember_publishing_to(const mqtt_broker& broker) {
        Brellan::feed_preferences p;
        p.url = QString::fromStdString(broker.url());
        p.prefix = QStringLiteral("lab/bench4");
        p.qos = 1;
        p.publish = true;
        Brellan::save_feed_preferences(p);
    }
    temp_folder preferences{"brellan-prefs"};
};

TEST_F(StationFeed, LiveReadingsAndACaptureRowArriveAndTheStatusFollowsTheBroker) {
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/bench4/#");
    remember_publishing_to(broker);

    window_under_test t({lit_meter()}, {});
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.MqttStatusLabel->text() == QStringLiteral("MQTT: connected"); }, 5000))
        << w.MqttStatusLabel->text().toStdString();
    EXPECT_TRUE(w.MqttStatusLabel->isVisible());

    // One message per cycle of the live loop: 10 cycles counted by the meter's own commands.
    const std::string reading_topic = "lab/bench4/AUX20000/reading";
    const auto readings_before = sub.payloads_on(reading_topic).size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.wait_for_cycles(0, 10));
    const auto cycles_took = std::chrono::steady_clock::now() - started;
    QTest::qWait(300); // the last cycle's message on its way
    const auto readings = sub.payloads_on(reading_topic);
    const auto arrived = readings.size() - readings_before;
    EXPECT_GE(arrived, 9u);
    EXPECT_LE(arrived, 11u);
    EXPECT_LT(cycles_took, 10s);
    ASSERT_FALSE(readings.empty());
    const json reading = parsed(readings.back());
    EXPECT_EQ(keys_of(readings.back()), (std::vector<std::string>{"time", "meter", "serial_number", "reading",
                                                                  "unit", "text", "value", "result"}));
    EXPECT_EQ(field(reading, "meter"), "AUX20000");
    EXPECT_EQ(field(reading, "serial_number"), "AUX20000");
    EXPECT_EQ(field(reading, "reading"), "current");
    EXPECT_EQ(field(reading, "unit"), "A");
    EXPECT_EQ(field(reading, "result"), 0);
    EXPECT_NEAR(number(reading, "value"), 1.0e-6, 1.0e-7);

    w.FlashCaptureButton->click();
    const std::string capture_topic = "lab/bench4/AUX20000/capture";
    ASSERT_TRUE(sub.wait_until([&](const auto& m) { return m.topic == capture_topic; }, 5s));
    const std::string row = sub.payloads_on(capture_topic).front();
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{
                  "time", "meter", "serial_number", "unit", "average", "average_value", "peak", "peak_value",
                  "integral", "integral_value", "time_over_10_percent", "time_over_10_percent_value",
                  "percent_of_range", "percent_of_range_value", "range", "sensitivity", "result"}));
    const json capture = parsed(row);
    EXPECT_EQ(field(capture, "meter"), "AUX20000");
    EXPECT_EQ(field(capture, "serial_number"), "AUX20000");
    EXPECT_EQ(field(capture, "unit"), "Light Level");
    EXPECT_EQ(field(capture, "peak"), w.FlashResultsDGV_model->cell(0, 2).toStdString());
    EXPECT_EQ(field(capture, "peak"), "5.000e-1");
    EXPECT_NEAR(number(capture, "peak_value"), 0.5, 1.0e-6); // the light level, x 1000
    EXPECT_EQ(field(capture, "result"), 0);

    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return matches(w.MqttStatusLabel->text().toStdString(),
                           "MQTT: reconnecting \\([1-9][0-9]* waiting\\)");
        },
        10000))
        << w.MqttStatusLabel->text().toStdString();
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();

    // brellan-cli read --json on the same meter gives a line with the same keys and fields.
    t.window.reset();
    cli_process cli;
    const cli_result r = cli.run(t.meters.documents(), "read --count 1 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(keys_of(line), keys_of(readings.back()));
    const json cli_reading = parsed(line);
    for (const char* key : {"meter", "serial_number", "reading", "result"}) {
        EXPECT_EQ(field(cli_reading, key), field(reading, key)) << key;
    }
}

// A named meter whose light pulses at 2 Hz (1 uA pulses, 5 ms long, on 10 nA): every capture of a
// repeating-profile run catches one pulse.
zsim::meter_config pulsing_named_meter() {
    zsim::meter_config c = default_meter_config(0);
    c.id.friendly_name = "Bench B";
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.steady_current = 1e-8;
    c.light.pulse_rate_hz = 2;
    c.light.pulse_peak_current = 1e-6;
    c.light.pulse_width_ms = 5;
    return c;
}

TEST_F(StationFeed, EveryRepeatingProfilePulsesFiguresArriveAsTheWindowShowsThem) {
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/bench4/#");
    remember_publishing_to(broker);

    window_under_test t({pulsing_named_meter()}, {});
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    ASSERT_EQ(w.pr_selected_device, "Bench B");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.MqttStatusLabel->text() == QStringLiteral("MQTT: connected"); }, 5000))
        << w.MqttStatusLabel->text().toStdString();

    // The three result boxes as they stand once each pulse has been shown: read when the window next
    // processes its events, after all three are written and before the next pulse.
    struct figures_shown {
        QString integral, peaks, frequency;
    };
    std::vector<figures_shown> shown;
    QObject::connect(
        w.getpeaks_num_peaks_tb, &QLineEdit::textChanged, w.getpeaks_num_peaks_tb,
        [&](const QString& text) {
            if (!text.isEmpty()) {
                shown.push_back({w.getpeak_integral_tb->text(), w.getpeaks_num_peaks_tb->text(),
                                 w.getpeaks_frequency_tb->text()});
            }
        },
        Qt::QueuedConnection);
    w.getpeak_capture_count_ud->setValue(3);
    w.MainTabControl->setCurrentWidget(w.RepeatingProfileTab);
    w.getpeak_selected_button->click();
    ASSERT_TRUE(w.getpeak_error_label->isHidden()) << w.getpeak_error_label->text().toStdString();
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 3u);

    // One message per pulse, on the serial number's topic (not the friendly name's), in order.
    const std::string topic = "lab/bench4/AUX20000/peaks";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.payloads_on(topic).size() >= 3; }, 5000));
    QTest::qWait(200); // no fourth on its way
    const std::vector<std::string> payloads = sub.payloads_on(topic);
    ASSERT_EQ(payloads.size(), 3u);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE("pulse " + std::to_string(i + 1) + ": " + payloads[i]);
        EXPECT_EQ(keys_of(payloads[i]),
                  (std::vector<std::string>{"time", "meter", "serial_number", "unit", "integral",
                                            "integral_value", "peaks", "frequency", "frequency_value"}));
        const json figures = parsed(payloads[i]);
        // The friendly name is the meter id; the serial number names the meter apart.
        EXPECT_EQ(field(figures, "meter"), "Bench B");
        EXPECT_EQ(field(figures, "serial_number"), "AUX20000");
        EXPECT_EQ(field(figures, "unit"), "Light Level");
        const json& time = field(figures, "time");
        EXPECT_TRUE(time.is_string() &&
                    matches(time.get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))
            << time;
        EXPECT_EQ(field(figures, "integral"), shown[i].integral.toStdString());
        const double integral = number(figures, "integral_value");
        EXPECT_GT(integral, 0.0);
        EXPECT_NEAR(integral, shown[i].integral.toDouble(), integral * 5e-4) << "four significant digits";
        EXPECT_EQ(field(figures, "peaks"), static_cast<int>(i) + 1);
        EXPECT_EQ(field(figures, "peaks"), shown[i].peaks.toInt());
        EXPECT_EQ(field(figures, "frequency"), shown[i].frequency.toStdString());
        if (i == 0) {
            EXPECT_EQ(field(figures, "frequency"), "N/A");
            EXPECT_TRUE(field(figures, "frequency_value").is_null());
        } else {
            const double frequency = number(figures, "frequency_value");
            EXPECT_EQ(QString::number(frequency, 'g', 2), shown[i].frequency) << "two significant digits";
            EXPECT_NEAR(frequency, 2.0, 0.3) << "the meter pulses twice a second";
        }
    }
    // The integral is the run's so far: three pulses alike give three times the first.
    EXPECT_NEAR(number(parsed(payloads[2]), "integral_value"),
                3 * number(parsed(payloads[0]), "integral_value"),
                number(parsed(payloads[0]), "integral_value") * 0.1);
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();

    // brellan-cli peaks --json on the same meter prints an object with the same keys.
    t.window.reset();
    cli_process cli;
    const temp_folder out("brellan-peaks-csv");
    const cli_result r = cli.run(t.meters.documents(),
                                 "peaks --count 2 --json --csv " + quoted((out.path() / "run.csv").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(keys_of(line), keys_of(payloads.back()));
    EXPECT_EQ(field(parsed(line), "peaks"), 2);
}

// brellan --mqtt URL [--mqtt-prefix P] with settings that cannot work: the window names the cause in
// a message box at start-up, measures as usual, and runs no feed, neither to the URL given nor to
// the broker of the remembered settings (up and publishing on here, so a fallback would show).
TEST_F(StationFeed, SettingsForThisRunThatCannotWorkAreNamedAndTheWindowMeasuresWithoutAFeed) {
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "#");
    remember_publishing_to(broker);

    const std::string good_url = broker.url();
    const struct {
        std::string url, prefix;
        QString cause; // in the message
    } cases[] = {
        {"mqtt//nohost", "", QStringLiteral("must begin with mqtt:// or mqtts://")},
        {"http://x", "", QStringLiteral("must begin with mqtt:// or mqtts://")},
        {"mqtt://host:99999", "", QStringLiteral("port is not a number from 1 to 65535")},
        {good_url, "lab/#", QStringLiteral("may not hold the wildcards")},
        // Taken as the bytes given: in a QString "\xFF" would become U+FFFD, a prefix nobody typed.
        {good_url, "lab/\xFF", QStringLiteral("is not valid UTF-8")},
        {good_url, "$SYS/x", QStringLiteral("may not begin with '$'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.prefix);
        window_under_test t({lit_meter()}, {});
        Form1& w = *t.window;
        w.mqtt_url_for_this_run = c.url;
        w.mqtt_prefix_for_this_run = c.prefix;
        ASSERT_TRUE(t.start_and_wait_for_first_reading());
        ASSERT_EQ(t.dialogs->messages.size(), 1) << t.dialogs->messages.join(u'|').toStdString();
        const QString message = t.dialogs->messages[0];
        EXPECT_TRUE(message.startsWith(QStringLiteral("MQTT: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(c.cause)) << message.toStdString();

        // The live loop goes on; no feed, no status text, nothing at the broker.
        ASSERT_TRUE(t.wait_for_cycles(0, 2));
        EXPECT_NE(w.MainDataDisplayTB->text(), Brellan::testing::initial_display_text);
        EXPECT_FALSE(w.feed_on());
        EXPECT_TRUE(w.MqttStatusLabel->isHidden());
        EXPECT_TRUE(sub.messages().empty()) << sub.messages().front().topic;
        EXPECT_EQ(t.dialogs->messages.size(), 1);
    }
}

// What retrying cannot mend stops the window's feed with a message box naming the cause: a broker
// certificate that does not verify (signed by a CA other than the one given) and a refused password.
// The feed is off after it and tries no more (the broker's log shows no further connection); the
// live reading goes on.
TEST_F(StationFeed, ACertificateThatDoesNotVerifyOrARefusedPasswordStopsTheFeedWithItsCause) {
    const test_certificates certificates;
    broker_options tls;
    tls.cert_file = certificates.cert;
    tls.key_file = certificates.key;
    broker_options login;
    login.users = {{"station", "right horse"}};
    const struct {
        const char* name;
        broker_options broker;
        std::filesystem::path ca_file;
        std::string password;
        QString cause;
    } cases[] = {
        {"certificate from another CA", tls, certificates.other_ca, "",
         QStringLiteral("certificate does not verify")},
        {"refused password", login, {}, "wrong horse", QStringLiteral("user name or password was refused")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker_options o = c.broker;
        o.log_connections = true;
        mqtt_broker broker(o);
        Brellan::feed_preferences p;
        p.url = QString::fromStdString(broker.url());
        p.prefix = QStringLiteral("lab/bench4");
        p.ca_file = QString::fromStdString(c.ca_file.string());
        p.user = c.password.empty() ? QString() : QStringLiteral("station");
        p.publish = true;
        Brellan::save_feed_preferences(p);
        ASSERT_EQ(Brellan::save_feed_password(c.password), std::nullopt);

        window_under_test t({lit_meter()}, {});
        ASSERT_TRUE(t.start_and_wait_for_first_reading());
        Form1& w = *t.window;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !t.dialogs->messages.isEmpty(); }, 10000))
            << w.MqttStatusLabel->text().toStdString();
        const QString message = t.dialogs->messages[0];
        EXPECT_TRUE(message.startsWith(QStringLiteral("MQTT: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(c.cause)) << message.toStdString();
        EXPECT_FALSE(w.feed_on());
        EXPECT_TRUE(w.MqttStatusLabel->isHidden()) << w.MqttStatusLabel->text().toStdString();

        // Two seconds on, past the first retries a feed that went on would make: no new connection.
        const auto connections = [&] {
            return QString::fromStdString(broker.log()).count(QStringLiteral("New connection"));
        };
        const auto tried = connections();
        EXPECT_GE(tried, 1);
        ASSERT_TRUE(t.wait_for_cycles(0, 8)) << "the live reading goes on";
        EXPECT_EQ(connections(), tried) << broker.log();
        EXPECT_EQ(t.dialogs->messages.size(), 1) << t.dialogs->messages.join(u'|').toStdString();
        EXPECT_FALSE(w.feed_on());
    }
}

// The program `brellan` started as a user starts it, offscreen, with a private HOME whose Documents
// folder is the meters' and an empty device directory; stopped by the test with a signal.
class brellan_process {
public:
    brellan_process(const std::filesystem::path& documents, std::vector<std::string> args) {
        std::filesystem::create_directory_symlink(documents, home.path() / "Documents");
        std::filesystem::create_directories(home.path() / "dev");
        args.insert(args.begin(), {BRELLAN_PATH, "--device-directory", (home.path() / "dev").string()});
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("HOME", home.path().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const int out = ::open((home.path() / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~brellan_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    brellan_process(const brellan_process&) = delete;
    brellan_process& operator=(const brellan_process&) = delete;

    void send(int signal) const { ::kill(pid_, signal); }
    // The wait status once the program has ended, or nothing when it still runs after `timeout`.
    std::optional<int> wait_for_end(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::string output() const { return read_all(home.path() / "output.txt"); }

    temp_folder home{"brellan-program-home"};

private:
    pid_t pid_ = -1;
};

// SIGTERM, as `kill` or a logout sends it, ends the program as File > Exit does, with status 0. The
// broker is away for the last readings and comes back only after the window has closed, so those
// readings still wait in the feed's queue: they all arrive, and then "offline" from the program
// itself. That the broker did not send the last will instead shows in its log: the program said
// DISCONNECT. A second signal, SIGINT, while the feed still waits does not cut that short.
TEST_F(StationFeed, SigtermEndsTheProgramWithItsQueueSentAndOffline) {
    meter_fixture meters({lit_meter()}, {}, "TVR/");
    broker_options o;
    o.persistence = true; // the subscriber's session lives through the broker's restart
    o.log_connections = true;
    mqtt_broker broker(o);
    mqtt_subscriber sub(broker.port(), "lab/bench4/#", "sigterm-watch");
    const std::string reading_topic = "lab/bench4/AUX20000/reading";
    const auto cycles = [&] {
        int n = 0;
        for (const auto& c : meters.sim().received_commands(0)) {
            n += c == "getirradiance" ? 1 : 0;
        }
        return n;
    };

    brellan_process program(meters.documents(), {"--mqtt", broker.url(), "--mqtt-prefix", "lab/bench4"});
    ASSERT_TRUE(sub.wait_until([&](const auto& m) { return m.topic == reading_topic; }, 20s))
        << program.output();
    broker.stop();
    const int stopped_at = cycles();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cycles() >= stopped_at + 3; }, 10000)) << program.output();
    program.send(SIGTERM);
    // File > Exit's own pauses take about 1 s. Not much longer: the feed's next try after the broker's
    // restart has to come within its 5 s.
    std::this_thread::sleep_for(1500ms);
    // A second signal while the feed waits for the broker (Ctrl+C this time) changes nothing.
    program.send(SIGINT);
    broker.start();
    const std::optional<int> status = program.wait_for_end(20s);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFSIGNALED(*status) ? "killed by signal " + std::to_string(WTERMSIG(*status))
                                 : "exit status " + std::to_string(WEXITSTATUS(*status)))
        << "\n"
        << program.output();
    EXPECT_EQ(meters.sim().feedback_resistor(0), 0) << "File > Exit leaves the meter ranging by itself";

    // Every reading the window displayed, each once (QoS 1 may deliver one twice), and "offline" after
    // the last of them. The cycle under way at the signal may end without its display.
    // What the feed sent after the restart waits in the subscriber's session until its own reconnection,
    // which may come after the program has ended. An "offline" arrives earlier too: the program's will,
    // which the broker published to the subscriber as it shut down.
    const int made = cycles();
    std::vector<received_message> received;
    std::set<std::string> readings;
    std::size_t last_reading = 0, last_offline = 0;
    const auto take_stock = [&] {
        received = sub.messages();
        readings.clear();
        last_reading = last_offline = 0;
        for (std::size_t i = 0; i < received.size(); ++i) {
            if (received[i].topic == reading_topic) {
                readings.insert(received[i].payload);
                last_reading = i;
            } else if (received[i].topic == "lab/bench4/status" && received[i].payload == "offline" &&
                       !received[i].retained) {
                last_offline = i;
            }
        }
        return static_cast<int>(readings.size()) >= made - 1 && last_offline > last_reading;
    };
    if (QTest::qWaitFor(take_stock, 10000)) {
        QTest::qWait(200); // a reading delivered twice would come now
    }
    take_stock();
    const auto listing = [&] {
        std::string text;
        for (const auto& m : received) {
            text += "\n" + m.topic + (m.retained ? " (retained) " : " ") + m.payload;
        }
        return text;
    };
    EXPECT_GE(static_cast<int>(readings.size()), made - 1) << "readings lost of " << made << listing();
    EXPECT_LE(static_cast<int>(readings.size()), made);
    EXPECT_GT(last_offline, last_reading) << listing();
    // The program is the only client without an id of its own so far.
    const QString log = QString::fromStdString(broker.log());
    const auto logged = [&](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern)).match(log).hasMatch();
    };
    EXPECT_TRUE(logged(R"(Client auto-\S+ disconnected\.)")) << log.toStdString();
    EXPECT_FALSE(logged(R"(Client auto-\S+ closed its connection\.)")) << log.toStdString();
    EXPECT_EQ(retained_payload(broker.port(), "lab/bench4/status", 5s), "offline");
}

// Fills the dialog that File > Publish to MQTT Broker... opens and presses OK.
MqttDialog* open_dialog(Form1& w) {
    w.publishToMqttBrokerToolStripMenuItem->trigger();
    return w.findChild<MqttDialog*>();
}

void press_ok(MqttDialog& d) {
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// "Browse..." beside the CA file box: a chosen file goes into the box, a cancel leaves it, and the
// file dialog starts in the folder of the file in the box.
TEST_F(StationFeed, BrowseFillsTheCaFileBoxAndCancelKeepsIt) {
    Brellan::testing::fake_dialogs fake;
    Brellan::feed_preferences p;
    p.ca_file = QStringLiteral("/srv/lab ca/old.crt");
    MqttDialog d(p, false, fake, nullptr);
    ASSERT_NE(d.MqttCaFileBrowseButton, nullptr);
    EXPECT_EQ(d.MqttCaFileBrowseButton->text(), QStringLiteral("Browse..."));

    const struct {
        QString box_before;
        std::optional<QString> answer;
        QString folder_asked; // where the file dialog starts
        QString box_after;
    } steps[] = {
        {QStringLiteral("/srv/lab ca/old.crt"), std::nullopt, QStringLiteral("/srv/lab ca"),
         QStringLiteral("/srv/lab ca/old.crt")},
        {QStringLiteral("/srv/lab ca/old.crt"), QStringLiteral("/etc/brellan/broker-ca.pem"),
         QStringLiteral("/srv/lab ca"), QStringLiteral("/etc/brellan/broker-ca.pem")},
        {QStringLiteral("/etc/brellan/broker-ca.pem"), std::nullopt, QStringLiteral("/etc/brellan"),
         QStringLiteral("/etc/brellan/broker-ca.pem")},
        {QString(), QStringLiteral("/tmp/ca.cer"), QString(), QStringLiteral("/tmp/ca.cer")},
    };
    for (const auto& step : steps) {
        d.MqttCaFileTB->setText(step.box_before);
        fake.open_answers = {step.answer};
        fake.open_requests.clear();
        d.MqttCaFileBrowseButton->click();
        ASSERT_EQ(fake.open_requests.size(), 1u) << step.box_before.toStdString();
        EXPECT_EQ(fake.open_requests[0].folder, step.folder_asked) << step.box_before.toStdString();
        EXPECT_TRUE(fake.open_requests[0].filter.contains(QStringLiteral("*.pem")));
        EXPECT_TRUE(fake.open_requests[0].filter.contains(QStringLiteral("*.crt")));
        EXPECT_EQ(d.MqttCaFileTB->text(), step.box_after) << step.box_before.toStdString();
    }
    EXPECT_EQ(d.preferences().ca_file, QStringLiteral("/tmp/ca.cer"));
    EXPECT_TRUE(fake.messages.isEmpty());

    // The button sits on the CA file's row, right of its box.
    d.show();
    const QRect box = d.MqttCaFileTB->geometry();
    const QRect button = d.MqttCaFileBrowseButton->geometry();
    EXPECT_GE(button.left(), box.right());
    EXPECT_TRUE(box.top() <= button.center().y() && button.center().y() <= box.bottom());
}

// A prefix or a user name that no broker takes is named in a message box when OK is pressed; the
// dialog stays open and nothing is remembered.
TEST_F(StationFeed, APrefixOrAUserNameNoBrokerTakesIsNamedByTheDialog) {
    window_under_test t(1, 0); // not shown: no meters needed for the dialog
    Form1& w = *t.window;
    MqttDialog* d = open_dialog(w);
    ASSERT_NE(d, nullptr);
    const QString euros(22000, QChar(0x20AC)); // 66,000 bytes in UTF-8
    const struct {
        QString prefix, user;
        QString cause;
    } cases[] = {
        {euros, QString(), QStringLiteral("The topic prefix is 66000 bytes long")},
        {QStringLiteral("lab/\uFFFF"), QString(), QStringLiteral("the non-character U+FFFF")},
        {QStringLiteral("lab/\u0085/x"), QString(), QStringLiteral("control characters (it holds U+0085)")},
        {QStringLiteral("$SYS/x"), QString(), QStringLiteral("may not begin with '$'")},
        {QStringLiteral("lab/bench4"), QStringLiteral("station\uFDD0"),
         QStringLiteral("The user name may not hold the non-character U+FDD0.")},
        {QStringLiteral("lab/bench4"), QStringLiteral("sta\u009Ftion"),
         QStringLiteral("The user name may not hold control characters (it holds U+009F).")},
        {QStringLiteral("lab/bench4"), euros,
         QStringLiteral("The user name is 66000 bytes long; MQTT allows at most 65535.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause.toStdString());
        d->MqttUrlTB->setText(QStringLiteral("mqtt://127.0.0.1:1"));
        d->MqttPrefixTB->setText(c.prefix);
        d->MqttUserTB->setText(c.user);
        d->MqttPublishCB->setChecked(true);
        press_ok(*d);
        ASSERT_EQ(t.dialogs->messages.size(), 1) << t.dialogs->messages.join(u'|').toStdString();
        const QString message = t.dialogs->take_messages()[0];
        EXPECT_TRUE(message.startsWith(QStringLiteral("MQTT: "))) << message.toStdString();
        EXPECT_TRUE(message.contains(c.cause)) << message.toStdString();
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(Brellan::load_feed_preferences().publish);
        EXPECT_FALSE(w.feed_on());
    }
}

// Under umask 000 the preferences folder, which holds the broker's address and user name beside the
// password's file, is made 0700 and the preferences file 0600, whichever write comes first; a folder
// and file that an earlier version left open to others are closed to them at the next write.
TEST_F(StationFeed, ThePreferencesFolderAndFileAreTheOwnersOnlyUnderUmask000) {
    window_under_test t(1, 0);
    Form1& w = *t.window;
    struct umask_zero {
        mode_t before = ::umask(0);
        ~umask_zero() { ::umask(before); }
    } const zero;
    const auto save_settings = [] {
        Brellan::feed_preferences p;
        p.url = QStringLiteral("mqtt://broker.lab");
        p.user = QStringLiteral("bench4");
        Brellan::save_feed_preferences(p);
    };
    const struct {
        const char* what;
        bool left_open;
        std::function<void()> write;
    } cases[] = {
        {"the feed's settings", false, save_settings},
        {"the password first", false,
         [&] {
             EXPECT_FALSE(Brellan::save_feed_password("s3cret"));
             save_settings();
         }},
        {"Reconnect Lost Meters", false, [&] { w.reconnectLostMetersToolStripMenuItem->trigger(); }},
        {"left open by an earlier version", true, save_settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_folder base("brellan-prefs-umask");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(base.path().string()));
        const std::filesystem::path folder = base.path() / "Brellan";
        const std::filesystem::path file = folder / "Brellan.ini";
        if (c.left_open) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
            std::ofstream(file) << "[feed]\nqos=0\n";
            ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        }
        c.write();
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_GT(st.st_size, 0) << "the preferences were written";
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
        }
    }
}

TEST_F(StationFeed, ThePasswordStaysInItsOwnFileAndARefusedOneIsNamed) {
    broker_options o;
    o.users = {{"station", "right horse"}};
    mqtt_broker broker(o);
    window_under_test t(1, 0); // not shown: no meters needed for the dialog
    Form1& w = *t.window;

    // A URL that does not parse: the dialog names it and stays open; nothing is remembered.
    MqttDialog* d = open_dialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MqttPasswordTB->echoMode(), QLineEdit::Password);
    d->MqttUrlTB->setText(QStringLiteral("http://127.0.0.1:1883"));
    d->MqttPublishCB->setChecked(true);
    press_ok(*d);
    ASSERT_EQ(t.dialogs->messages.size(), 1);
    EXPECT_TRUE(t.dialogs->messages[0].startsWith(QStringLiteral("MQTT: ")))
        << t.dialogs->messages[0].toStdString();
    EXPECT_TRUE(t.dialogs->messages[0].contains(QStringLiteral("mqtt:// or mqtts://")))
        << t.dialogs->messages[0].toStdString();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(Brellan::load_feed_preferences().publish);
    t.dialogs->take_messages();

    // A wrong password: remembered in its own file, refused by the broker, named in a message box.
    d->MqttUrlTB->setText(QString::fromStdString(broker.url()));
    d->MqttPrefixTB->setText(QStringLiteral("lab/bench4"));
    d->MqttUserTB->setText(QStringLiteral("station"));
    d->MqttPasswordTB->setText(QStringLiteral("wrong horse"));
    press_ok(*d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.dialogs->messages.isEmpty(); }, 5000));
    const QString refused = t.dialogs->messages[0];
    EXPECT_TRUE(refused.contains(QStringLiteral("user name or password was refused")))
        << refused.toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("horse"))) << refused.toStdString();
    EXPECT_FALSE(w.feed_on());
    EXPECT_TRUE(w.MqttStatusLabel->isHidden());

    const std::string password_file = Brellan::feed_password_path().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(password_file.c_str(), &st), 0) << password_file;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_all(password_file), "wrong horse\n");
    // No other file under the preferences folder holds the password.
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(preferences.path())) {
        if (e.is_regular_file() && e.path() != password_file) {
            ++files;
            EXPECT_EQ(read_all(e.path()).find("horse"), std::string::npos) << e.path();
        }
    }
    EXPECT_GE(files, 1) << "the preferences file";
    const Brellan::feed_preferences kept = Brellan::load_feed_preferences();
    EXPECT_EQ(kept.url.toStdString(), broker.url());
    EXPECT_EQ(kept.user, QStringLiteral("station"));
    EXPECT_TRUE(kept.publish);

    // The right one, typed again: the file is replaced, keeps its mode, and the feed connects.
    t.dialogs->take_messages();
    d = open_dialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->MqttPasswordTB->text().isEmpty()) << "the password is never shown";
    d->MqttPasswordTB->setText(QStringLiteral("right horse"));
    press_ok(*d);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.MqttStatusLabel->text() == QStringLiteral("MQTT: connected"); }, 5000))
        << w.MqttStatusLabel->text().toStdString() << t.dialogs->messages.join(u'|').toStdString();
    ASSERT_EQ(::stat(password_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_all(password_file), "right horse\n");

    // Publish off: the feed stops and the status text goes.
    d = open_dialog(w);
    ASSERT_NE(d, nullptr);
    d->MqttPublishCB->setChecked(false);
    press_ok(*d);
    EXPECT_FALSE(w.feed_on());
    EXPECT_TRUE(w.MqttStatusLabel->isHidden());
    EXPECT_EQ(read_all(password_file), "right horse\n") << "kept when none is typed";
    EXPECT_TRUE(t.dialogs->messages.isEmpty()) << t.dialogs->messages.join(u'|').toStdString();
}

} // namespace
