// The configuration file's rules, on texts written out here: what each key takes, what its default
// is, and for each kind of mistake the line and the key that the one message names.
#include "station/station_config.h"
#include "tests/support/meter_fixture.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace Brellan::station;
using Brellan::test_support::temp_folder;

// Parses a text that the test expects to be valid. A config_error becomes a test failure with its
// line, key and reason, and a default config is returned, so the caller's remaining checks still
// run; a bare std::get would throw std::bad_variant_access and hide the reason.
station_config parsed(std::string_view text) {
    auto r = parse_station_config(text);
    if (const auto* e = std::get_if<config_error>(&r)) {
        ADD_FAILURE() << "line " << e->line << ", " << e->key << ": " << e->reason;
        return {};
    }
    return std::get<station_config>(r);
}

// The text holds a comment, an empty line and a line of blanks, and none of them may count as a
// key or as a mistake.
TEST(station_config, keys_left_out_keep_their_defaults) {
    const station_config c = parsed("# nothing but a comment\n\n   \n");
    // An empty optional means that no list of meters was given. "meters = all" ends in the same
    // state, as the next test checks.
    EXPECT_FALSE(c.meters.has_value());
    EXPECT_EQ(c.interval_ms, 200);
    EXPECT_FALSE(c.light);
    EXPECT_EQ(c.documents, "");
    EXPECT_EQ(c.csv_folder, "");
    EXPECT_EQ(c.rescan_s, 30);
    EXPECT_EQ(c.mqtt, "");
    EXPECT_EQ(c.mqtt_prefix, "");
    EXPECT_EQ(c.mqtt_qos, 1);
}

TEST(station_config, every_key_takes_its_value) {
    // The lines differ in form on purpose: a \r\n end, blanks before a key, no blanks around '=',
    // a tab before a comment, and a last line without a line end.
    const station_config c = parsed("meters = Bench left , ZV10003\r\n"
                                    "  interval_ms=0\n"
                                    "light = yes\n"
                                    "\t# a comment after blanks\n"
                                    "documents = /srv/station docs\n"
                                    "csv_folder = /srv/readings\n"
                                    "rescan_s = 0\n"
                                    "mqtt = mqtts://broker.lab:8884\n"
                                    "mqtt_prefix = lab2/bench4\n"
                                    "mqtt_qos = 0\n"
                                    "mqtt_user = station = one\n" // everything after the first '='
                                    "mqtt_cafile = /etc/ssl/lab-ca.pem\n"
                                    "mqtt_password_file = /run/credentials/x/mqtt_password");
    ASSERT_TRUE(c.meters.has_value());
    // Blanks around an id are cut and those inside it stay: "Bench left " before the comma becomes
    // "Bench left", and the \r is no part of "ZV10003".
    EXPECT_EQ(*c.meters, (std::vector<std::string>{"Bench left", "ZV10003"}));
    EXPECT_EQ(c.interval_ms, 0);
    EXPECT_TRUE(c.light);
    EXPECT_EQ(c.documents, "/srv/station docs");
    EXPECT_EQ(c.csv_folder, "/srv/readings");
    EXPECT_EQ(c.rescan_s, 0);
    EXPECT_EQ(c.mqtt, "mqtts://broker.lab:8884");
    EXPECT_EQ(c.mqtt_prefix, "lab2/bench4");
    EXPECT_EQ(c.mqtt_qos, 0);
    EXPECT_EQ(c.mqtt_user, "station = one");
    EXPECT_EQ(c.mqtt_cafile, "/etc/ssl/lab-ca.pem");
    EXPECT_EQ(c.mqtt_password_file, "/run/credentials/x/mqtt_password");
    EXPECT_FALSE(parsed("meters = all\n").meters.has_value());
    // The upper limits themselves are accepted. One more, 3600001 or 86401, is a mistake in the
    // table of the next test.
    EXPECT_EQ(parsed("interval_ms = 3600000").interval_ms, 3600000);
    EXPECT_EQ(parsed("rescan_s = 86400").rescan_s, 86400);
}

TEST(station_config, a_mistake_is_named_by_its_line_and_key) {
    // One text and the error it must give. Line and key are compared whole, the reason only by a
    // part, so its wording can change around that part.
    struct case_ {
        const char* text;
        int line;
        const char* key;
        const char* reason; // a part of the reason
    };
    const case_ cases[] = {
        {"interval_ms = 100\nintervall_ms = 100\n", 2, "intervall_ms", "not a key"},
        {"# header\ninterval_ms = fast\n", 2, "interval_ms",
         "\"fast\" is not a whole number from 0 to 3600000"},
        {"interval_ms = -1\n", 1, "interval_ms", "from 0 to 3600000"},
        {"interval_ms = 3600001\n", 1, "interval_ms", "from 0 to 3600000"},
        {"interval_ms = 1.5\n", 1, "interval_ms", "whole number"},
        {"interval_ms = +5\n", 1, "interval_ms", "whole number"},
        {"interval_ms =\n", 1, "interval_ms", "whole number"},
        {"interval_ms = 99999999999999999999\n", 1, "interval_ms", "whole number"},
        {"rescan_s = 86401\n", 1, "rescan_s", "from 0 to 86400"},
        {"mqtt_qos = 2\n", 1, "mqtt_qos", "from 0 to 1"},
        {"light = true\n", 1, "light", "neither yes nor no"},
        {"meters =\n", 1, "meters", "\"all\" or meter ids"},
        {"meters = A,,B\n", 1, "meters", "empty meter id"},
        {"meters = A, B, A\n", 1, "meters", "\"A\" twice"},
        {"\n\nmqtt = http://broker\n", 3, "mqtt", ""},
        {"mqtt_prefix = lab/#\n", 1, "mqtt_prefix", "wildcards"},
        {"mqtt_prefix = lab//x\n", 1, "mqtt_prefix", "empty level"},
        {"interval_ms = 100\ninterval_ms = 300\n", 2, "interval_ms", "given twice (first on line 1)"},
        {"rescan_s 30\n", 1, "rescan_s", "not a \"key = value\" line"},
        {"= 5\n", 1, "", "no key"},
        {"mqtt = mqtt://broker\nmqtt_cafile = /etc/ca.pem\n", 2, "mqtt_cafile", "mqtts://"},
        {"mqtt = mqtt://broker\nmqtt_password_file = /p\n", 2, "mqtt_password_file", "user name"},
    };
    for (const case_& c : cases) {
        const auto r = parse_station_config(c.text);
        const auto* e = std::get_if<config_error>(&r);
        // An accepted text leaves e null, and the checks below read through it, so this one has to
        // end the test. The others only record a failure and let the remaining rows run.
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(e->line, c.line) << c.text;
        EXPECT_EQ(e->key, c.key) << c.text;
        EXPECT_NE(e->reason.find(c.reason), std::string::npos) << c.text << " gave: " << e->reason;
    }
}

TEST(station_config, the_message_names_file_line_and_key) {
    EXPECT_EQ(config_error_text("/etc/brellan/station.conf", {7, "light", "\"on\" is neither yes nor no"}),
              "/etc/brellan/station.conf:7: light: \"on\" is neither yes nor no");
    EXPECT_EQ(config_error_text("/x.conf", {0, "", "cannot be read (No such file or directory)"}),
              "/x.conf: cannot be read (No such file or directory)");
}

// Loading goes further than parsing: it also looks at the files that the configuration names. Each
// step changes the folder or station.conf and loads again, so the order of the steps matters.
TEST(station_config, the_files_it_names_must_be_readable) {
    temp_folder folder;
    const auto conf = folder.path() / "station.conf";
    // Each call replaces the whole file. The stream is a temporary that closes at the end of the
    // statement, so the text is on file before the next load; binary mode keeps line ends as
    // written.
    const auto write = [&](const std::string& text) { std::ofstream(conf, std::ios::binary) << text; };

    const auto missing = load_station_config(folder.path() / "none.conf");
    ASSERT_TRUE(std::holds_alternative<config_error>(missing));
    EXPECT_EQ(std::get<config_error>(missing).line, 0);
    EXPECT_NE(std::get<config_error>(missing).reason.find("No such file"), std::string::npos);

    // On Linux a folder can be opened for reading and only the read fails, so checking the open
    // alone would not catch this.
    const auto a_folder = load_station_config(folder.path());
    ASSERT_TRUE(std::holds_alternative<config_error>(a_folder));
    EXPECT_NE(std::get<config_error>(a_folder).reason.find("directory"), std::string::npos);

    write("mqtt = mqtts://broker\n# the lab's CA\nmqtt_cafile = " + (folder.path() / "ca.pem").string() +
          "\n");
    const auto no_ca = load_station_config(conf);
    ASSERT_TRUE(std::holds_alternative<config_error>(no_ca));
    EXPECT_EQ(std::get<config_error>(no_ca).line, 3);
    EXPECT_EQ(std::get<config_error>(no_ca).key, "mqtt_cafile");

    std::ofstream(folder.path() / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    // mqtt_user is needed for the same reason: a password file without a user name is already a
    // parser error under this key.
    write("mqtt = mqtt://broker\nmqtt_user = station\nmqtt_password_file = " +
          (folder.path() / "pw").string() + "\n");
    const auto no_password = load_station_config(conf);
    ASSERT_TRUE(std::holds_alternative<config_error>(no_password));
    EXPECT_EQ(std::get<config_error>(no_password).line, 3);
    EXPECT_EQ(std::get<config_error>(no_password).key, "mqtt_password_file");

    // station.conf stays as it was; only the missing file is added, so the same text now loads.
    // The password is the first line without its \r\n, and the second line is ignored.
    std::ofstream(folder.path() / "pw") << "s3cret\r\nsecond line\n";
    const auto good = load_station_config(conf);
    ASSERT_TRUE(std::holds_alternative<station_config>(good));
    const auto password = broker_password(std::get<station_config>(good));
    ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(password));
    EXPECT_EQ(std::get<std::optional<std::string>>(password), "s3cret");
}

// Set by systemd for the service: the state folder is the default documents folder, and the
// credential "mqtt_password" the password when no file is named.
TEST(station_config, systemd_folders_give_the_defaults) {
    temp_folder credentials;
    std::ofstream(credentials.path() / "mqtt_password") << "from-credential\n";
    ::setenv("STATE_DIRECTORY", "/var/lib/brellan-station:/var/lib/other", 1);
    ::setenv("CREDENTIALS_DIRECTORY", credentials.path().c_str(), 1);
    // No mqtt_password_file is set, which leaves the credential as the source of the password.
    station_config c = parsed("mqtt = mqtt://broker\nmqtt_user = station\n");
    // STATE_DIRECTORY can list several folders separated by colons; the first is taken.
    EXPECT_EQ(documents_folder(c), "/var/lib/brellan-station");
    EXPECT_EQ(std::get<std::optional<std::string>>(broker_password(c)), "from-credential");
    // A documents folder set in the configuration goes before the one from the environment.
    c.documents = "/srv/meters";
    EXPECT_EQ(documents_folder(c), "/srv/meters");
    c.mqtt_user.clear(); // no user, no password
    // The credential is still there, so the missing user alone is what leaves the password out.
    EXPECT_EQ(std::get<std::optional<std::string>>(broker_password(c)), std::nullopt);
    ::unsetenv("STATE_DIRECTORY");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(documents_folder(parsed("")), "/var/lib/brellan-station");
    // A user with neither file nor credential gives no password, and that is not an error. The
    // credential is gone as soon as the variable is unset, so the environment is looked up on the
    // call and not remembered.
    EXPECT_EQ(std::get<std::optional<std::string>>(broker_password(parsed("mqtt_user = u\n"))), std::nullopt);
}

} // namespace
