// brellan-cli's station feed against a real Mosquitto broker started by each test on loopback (or a
// fake one that hangs or refuses), and simulated meters: what a subscriber receives is what --json
// prints, the status topic follows the program (a killed one too), a late broker gets every message
// in order, refused credentials or a certificate that does not verify end the command before it
// measures, a hanging broker holds up no reading, and each problem is said once.
#include "tests/cli/cli_process.h"
#include "tests/support/mqtt_broker.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace Brellan::test_support;
using namespace std::chrono_literals;

class cli_feed : public ::testing::Test, public cli_process {};

TEST_F(cli_feed, read_publishes_each_reading_as_its_json_line_with_the_status_online_then_offline) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/bench1/#");
    const auto r = run(f.documents(), "read --count 5 --interval-ms 0 --json --mqtt " + broker.url() +
                                          " --mqtt-prefix lab/bench1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.payload == "offline"; }, 5s));
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(sub.payloads_on("lab/bench1/AUX20000/reading"), lines);
    EXPECT_EQ(sub.payloads_on("lab/bench1/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(retained_payload(broker.port(), "lab/bench1/status", 5s), "offline");
}

// A meter with a calibration factor, seeing a flash of 0.5 mA at every capture and pulses at 20 Hz.
zsim::meter_config lit_meter() {
    auto c = default_meter_config(0);
    c.factors = {{"Visible", "1.0e+03", 1.0e3}};
    c.factor_in_use = 1;
    c.light.flash_peak_current = 5.0e-4;
    c.light.pulse_rate_hz = 20;
    c.light.pulse_peak_current = 5.0e-4;
    return c;
}

TEST_F(cli_feed, capture_and_peaks_publish_their_json_lines) {
    meter_fixture f({lit_meter()}, {}, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/#");
    const std::string feed = " --json --mqtt " + broker.url() + " --mqtt-prefix lab --mqtt-qos 0";
    auto r = run(f.documents(), "capture --repeat 2" + feed);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto peaks_csv = home.path() / "peaks.csv";
    const auto p = run(f.documents(), "peaks --count 3 --csv " + quoted(peaks_csv.string()) + feed);
    ASSERT_EQ(p.status, 0) << p.err << p.out;
    EXPECT_TRUE(
        matches(p.out, R"(\{"time":"[^"]+","meter":"AUX20000","serial_number":"AUX20000",)"
                       R"("unit":"Light Level","integral":"[^"]+","integral_value":[0-9.e-]+,"peaks":[0-9]+,)"
                       R"("frequency":"[^"]+","frequency_value":[0-9.e+-]+\}\n)"))
        << p.out;
    ASSERT_TRUE(sub.wait_for(2 + 1 + 4, 5s)); // the rows, the peaks, online and offline twice
    EXPECT_EQ(sub.payloads_on("lab/AUX20000/capture"), lines_of(r.out));
    EXPECT_EQ(sub.payloads_on("lab/AUX20000/peaks"), lines_of(p.out));
}

// The last will: a program killed with SIGKILL says no goodbye, and the broker publishes "offline".
TEST_F(cli_feed, a_killed_run_leaves_offline_retained) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "lab/#");
    const auto r =
        run(f.documents(), "read --count 0 --interval-ms 50 --mqtt " + broker.url() + " --mqtt-prefix lab",
            BRELLAN_CLI_PATH, "timeout -s KILL 3");
    EXPECT_EQ(r.status, 137);
    EXPECT_FALSE(sub.payloads_on("lab/AUX20000/reading").empty());
    ASSERT_TRUE(sub.wait_until([](const auto& m) { return m.payload == "offline"; }, 5s));
    EXPECT_EQ(sub.payloads_on("lab/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(retained_payload(broker.port(), "lab/status", 5s), "offline");
}

// The broker comes 3 s after the run began: the readings wait and arrive in order; the command said
// that the broker was not there.
TEST_F(cli_feed, readings_wait_for_a_broker_started_later_and_arrive_in_order) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker({}, false);
    std::thread late([&] {
        std::this_thread::sleep_for(3s);
        broker.start();
    });
    std::unique_ptr<mqtt_subscriber> sub;
    std::thread subscriber([&] {
        late.join();
        sub = std::make_unique<mqtt_subscriber>(broker.port(), "lab/#");
    });
    const auto r = run(f.documents(), "read --count 5 --interval-ms 100 --json --mqtt " + broker.url() +
                                          " --mqtt-prefix lab");
    subscriber.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("MQTT: Cannot reach the MQTT broker at " + broker.url()), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The messages wait in order and go out once it answers."), std::string::npos)
        << r.err;
    // The five readings; the retained "online" on the status topic is no reading.
    ASSERT_TRUE(sub->wait_for(5, "lab/AUX20000/reading", 10s));
    EXPECT_EQ(sub->payloads_on("lab/AUX20000/reading"), lines_of(r.out));
}

// A broker that takes the connection and never answers holds up no reading: the command measures
// after a second at most, names the broker's silence when the attempt ends, and at its end names why
// the reading was not delivered.
TEST_F(cli_feed, a_hanging_broker_holds_up_no_reading_and_the_end_names_why_it_was_not_delivered) {
    meter_fixture f(1, 0, "TVR/");
    silent_broker broker;
    const auto csv = home.path() / "readings.csv";
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done = false;
    cli_result r;
    std::thread command([&] {
        r = run(f.documents(), "read --count 1 --csv " + quoted(csv.string()) + " --mqtt " + broker.url());
        done = true;
    });
    std::optional<std::chrono::steady_clock::duration> first_line;
    while (!done && !first_line) {
        std::error_code ec;
        if (std::filesystem::file_size(csv, ec) > 0 && !ec) {
            first_line = std::chrono::steady_clock::now() - started;
        }
        std::this_thread::sleep_for(10ms);
    }
    command.join();
    ASSERT_TRUE(first_line.has_value());
    EXPECT_LT(*first_line, 3s);
    EXPECT_EQ(r.status, 1);
    const std::string silence =
        "The MQTT broker at " + broker.url() + " did not answer the connection in 5 s.";
    const std::string waiting = " The messages wait in order and go out once it answers.\n";
    EXPECT_EQ(r.err, "MQTT: The MQTT broker at " + broker.url() + " has not answered yet." + waiting +
                         "MQTT: " + silence + waiting + "MQTT: 1 message was not delivered: " + silence +
                         "\n");
}

// A broker that refuses the connection for a reason that can pass is tried again; the refusal is said
// once, not at every attempt, and the readings go out once the broker takes them.
TEST_F(cli_feed, a_refusal_that_can_pass_is_said_once_and_the_readings_go_out_after_it) {
    meter_fixture f(1, 0, "TVR/");
    fake_broker broker([](std::size_t i) { return fake_answer{fake_answer::connack, i < 4 ? 2 : 0}; });
    const auto r = run(f.documents(), "read --count 3 --interval-ms 100 --mqtt " + broker.url());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "MQTT: The MQTT broker at " + broker.url() +
                  " refused the connection: it rejected the client identifier (CONNACK 2). The messages "
                  "wait in order and go out once it answers.\n");
    EXPECT_EQ(broker.accepted().size(), 5u);
}

// A refusal that cannot pass but comes after the command began measuring (the first attempt hung)
// stops the feed, not the measurement: said when it comes, and at the end with the readings it kept.
TEST_F(cli_feed, credentials_refused_after_the_first_second_stop_the_feed_and_the_readings_go_on) {
    meter_fixture f(1, 0, "TVR/");
    fake_broker broker([](std::size_t i) {
        return i == 0 ? fake_answer{fake_answer::silent} : fake_answer{fake_answer::connack, 5};
    });
    const auto r = run(f.documents(), "read --count 30 --interval-ms 250 --mqtt " + broker.url());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.out).size(), 30u);
    const std::string refused =
        "The user name or password was refused by the MQTT broker at " + broker.url() + " (not authorised).";
    const std::string waiting = " The messages wait in order and go out once it answers.\n";
    EXPECT_EQ(r.err, "MQTT: The MQTT broker at " + broker.url() + " has not answered yet." + waiting +
                         "MQTT: The MQTT broker at " + broker.url() +
                         " did not answer the connection in 5 s." + waiting + "MQTT: " + refused +
                         " Nothing more is published in this run.\nMQTT: 30 " +
                         "messages were not delivered: " + refused + "\n");
    EXPECT_EQ(broker.accepted().size(), 2u); // not tried again after the refusal
}

// What cannot work ends the command before a meter is looked at: exit status 1 and the cause.
TEST_F(cli_feed, bad_urls_refused_passwords_and_unverified_certificates_end_the_command_before_it_measures) {
    meter_fixture f(1, 0, "TVR/");
    broker_options o;
    o.users = {{"station", "s3cret"}};
    mqtt_broker broker(o);
    const auto password_file = home.path() / "password";
    std::ofstream(password_file) << "s3cret\n";
    const auto wrong_file = home.path() / "wrong";
    std::ofstream(wrong_file) << "guess\n";
    const std::string url = " --mqtt " + broker.url() + " --mqtt-user station";
    const struct {
        std::string args;
        std::string wrapper;
        std::string err;
    } refused[] = {
        {"read --mqtt mqtt://broker:0", "", "MQTT: The broker URL's port is not a number from 1 to 65535.\n"},
        {"read" + url, "",
         "MQTT: The user name or password was refused by the MQTT broker at " + broker.url() +
             " (not authorised).\n"},
        {"capture" + url + " --mqtt-password-file " + quoted(wrong_file.string()), "",
         "MQTT: The user name or password was refused by the MQTT broker at " + broker.url() +
             " (not authorised).\n"},
        {"read" + url, "BRELLAN_MQTT_PASSWORD=guess",
         "MQTT: The user name or password was refused by the MQTT broker at " + broker.url() +
             " (not authorised).\n"},
        {"read --mqtt mqtt://127.0.0.1:1 --mqtt-cafile /nonexistent", "",
         "MQTT: A CA file is for mqtts:// brokers; this URL is a plain mqtt:// one.\n"},
        {"read --mqtt mqtts://localhost:1 --mqtt-cafile /nonexistent", "",
         "MQTT: The CA file \"/nonexistent\" cannot be read.\n"},
    };
    for (const auto& c : refused) {
        f.sim().clear_received_commands(0);
        const auto r = run(f.documents(), c.args, BRELLAN_CLI_PATH, "timeout 60 env " + c.wrapper);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_TRUE(f.sim().received_commands(0).empty()) << c.args;
    }
    // The right password, from the file or the environment.
    for (const auto& [args, wrapper] :
         {std::pair{"read" + url + " --mqtt-password-file " + quoted(password_file.string()), std::string()},
          std::pair{"read" + url, std::string("BRELLAN_MQTT_PASSWORD=s3cret")}}) {
        const auto r = run(f.documents(), args, BRELLAN_CLI_PATH, "timeout 60 env " + wrapper);
        EXPECT_EQ(r.status, 0) << args << r.err;
        EXPECT_EQ(r.err, "") << args;
    }
}

// Values that no broker takes are named before a meter is looked at: a prefix or a user name on the
// command line is a wrong command line (exit status 2), a password file that cannot give a password a
// failure (1). None is dropped for a default, and none holds the command up.
TEST_F(cli_feed, prefixes_user_names_and_password_files_no_broker_takes_end_the_command_before_it_measures) {
    meter_fixture f(1, 0, "TVR/");
    mqtt_broker broker;
    mqtt_subscriber sub(broker.port(), "#");
    const std::string url = " --mqtt " + broker.url();
    const auto fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto empty = home.path() / "empty";
    std::ofstream(empty).flush();
    const auto huge = home.path() / "huge";
    std::ofstream(huge) << std::string(1'000'000, 'p') << '\n';
    const std::string usage = "\nRun with --help for more information.\n";
    const struct {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
        {"--mqtt-prefix " + std::string(64930, 'x'), 2,
         "--mqtt-prefix: The topic prefix is 64930 bytes long; a topic may have at most 65535, so with a "
         "meter's levels below it the prefix may have at most 64929." +
             usage},
        {"--mqtt-prefix " + quoted("lab/\xEF\xBF\xBF"), 2,
         "--mqtt-prefix: The topic prefix may not hold the non-character U+FFFF, which brokers refuse in a "
         "topic." +
             usage},
        {"--mqtt-prefix " + quoted("lab/\xC2\x85"), 2,
         "--mqtt-prefix: The topic prefix may not hold control characters (it holds U+0085)." + usage},
        {"--mqtt-prefix '$SYS/x'", 2,
         "--mqtt-prefix: The topic prefix may not begin with '$': brokers keep such topics ($SYS/...) for "
         "themselves, and a subscription to '#' never sees them." +
             usage},
        {"--mqtt-user " + quoted("\xFFstation"), 2, "--mqtt-user: The user name is not valid UTF-8." + usage},
        {"--mqtt-user " + std::string(65536, 'u'), 2,
         "--mqtt-user: The user name is 65536 bytes long; MQTT allows at most 65535." + usage},
        {"--mqtt-user station --mqtt-password-file " + quoted(fifo.string()), 1,
         "MQTT: The password file \"" + fifo.string() + "\" is a named pipe, not a regular file.\n"},
        {"--mqtt-user station --mqtt-password-file " + quoted(empty.string()), 1,
         "MQTT: The password file \"" + empty.string() + "\" is empty.\n"},
        {"--mqtt-user station --mqtt-password-file " + quoted(huge.string()), 1,
         "MQTT: The password file \"" + huge.string() +
             "\" holds a password longer than 65535 bytes, the most MQTT allows.\n"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.substr(0, 60);
        f.sim().clear_received_commands(0);
        const auto started = std::chrono::steady_clock::now();
        const auto r =
            run(f.documents(), "read --count 1" + url + " " + c.args, BRELLAN_CLI_PATH, "timeout 20");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(f.sim().received_commands(0).empty()) << shown;
    }
    EXPECT_TRUE(sub.messages().empty()) << sub.messages().front().topic;
}

// TLS with a certificate made now: refused against another CA before a meter is looked at, and
// accepted against the CA that signed it, the readings delivered.
TEST_F(cli_feed, tls_is_refused_with_another_ca_and_accepted_with_the_signing_one) {
    meter_fixture f(1, 0, "TVR/");
    const test_certificates certs;
    broker_options o;
    o.cert_file = certs.cert;
    o.key_file = certs.key;
    mqtt_broker broker(o);
    const std::string url = "mqtts://localhost:" + std::to_string(broker.port());
    ASSERT_EQ(broker.url(), url);

    auto r = run(f.documents(),
                 "read --count 2 --mqtt " + url + " --mqtt-cafile " + quoted(certs.other_ca.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "MQTT: The TLS connection to the MQTT broker at " + url +
                         " failed: its certificate does not verify: unknown CA (not the CA file \"" +
                         certs.other_ca.string() + "\").\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(f.sim().received_commands(0).empty());

    r = run(f.documents(),
            "read --count 2 --json --mqtt " + url + " --mqtt-cafile " + quoted(certs.ca.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // nothing left undelivered
    EXPECT_EQ(lines_of(r.out).size(), 2u);
}

} // namespace
