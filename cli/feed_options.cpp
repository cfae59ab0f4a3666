#include "cli/feed_options.h"

#include "cli/option_checks.h"
#include "cli/terminal_text.h"
#include "station_feed/password_file.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <ostream>

namespace Brellan::cli {

namespace {

using namespace std::chrono_literals;

// The broker gets this long to take the last messages when the command has measured.
constexpr auto last_messages_wait = 15s;

// A value the feed cannot use is a wrong command line (exit status 2), named before anything is
// tried. An empty value is none: the default prefix, no user name.
CLI::Validator feed_text(std::optional<std::string> (*error)(std::string_view)) {
    return CLI::Validator(
        [error](std::string& text) -> std::string {
            if (text.empty()) {
                return {};
            }
            return error(text).value_or(std::string());
        },
        std::string());
}

} // namespace

void add_feed_options(CLI::App& app, options& o) {
    app.add_option("--mqtt", o.mqtt_url,
                   "publish to the MQTT broker at URL (mqtt://host[:port] or mqtts://host[:port]), each "
                   "message the JSON object --json prints")
        ->type_name("URL");
    app.add_option("--mqtt-prefix", o.mqtt_prefix, "topic prefix (default: brellan/<host name>)")
        ->type_name("P")
        ->check(feed_text(feed::prefix_error));
    app.add_option("--mqtt-qos", o.mqtt_qos, "MQTT quality of service, 0 or 1")
        ->check(whole_number(0, 1))
        ->capture_default_str();
    app.add_option("--mqtt-user", o.mqtt_user, "user name at the broker")
        ->type_name("NAME")
        ->check(feed_text(feed::user_name_error));
    app.add_option(
           "--mqtt-cafile", o.mqtt_cafile,
           "CA certificates (PEM) that the mqtts:// broker's certificate must verify against (default: "
           "the system's)")
        ->type_name("FILE");
    app.add_option("--mqtt-password-file", o.mqtt_password_file,
                   "read the broker password from the first line of FILE (else from the environment variable "
                   "BRELLAN_MQTT_PASSWORD)")
        ->type_name("FILE");
}

feed_start start_feed(const context& ctx) {
    const options& o = ctx.opt;
    feed_start start;
    if (o.mqtt_url.empty()) {
        return start;
    }
    const auto fail = [&](const std::string& text) {
        ctx.err << "MQTT: " << escape_control_characters(text) << '\n';
        start.failed = true;
        return std::move(start);
    };
    const auto parsed = feed::parse_broker_url(o.mqtt_url);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        return fail(*why);
    }
    feed::feed_settings s;
    s.broker = std::get<feed::broker_address>(parsed);
    s.prefix = o.mqtt_prefix;
    s.qos = o.mqtt_qos;
    s.user = o.mqtt_user;
    s.ca_file = o.mqtt_cafile;
    if (!o.mqtt_password_file.empty()) {
        feed::password_reading read = feed::read_password_file(o.mqtt_password_file);
        if (!read.problem.empty()) {
            return fail(read.problem);
        }
        s.password = std::move(read.password);
    } else if (const char* password = std::getenv("BRELLAN_MQTT_PASSWORD")) {
        s.password = password;
    }
    if (const auto why = feed::settings_error(s)) {
        return fail(*why);
    }
    start.publisher = std::make_unique<feed::feed_publisher>(std::move(s));
    const feed::feed_status status = start.publisher->wait_for_first_attempt(6s);
    if (status.problem == feed::feed_problem::credentials || status.problem == feed::feed_problem::tls ||
        status.problem == feed::feed_problem::settings) {
        start.publisher.reset();
        return fail(status.problem_text);
    }
    if (status.state != feed::feed_state::connected) {
        ctx.err << "MQTT: "
                << escape_control_characters(status.problem_text.empty() ? "The broker has not answered yet."
                                                                         : status.problem_text)
                << " The messages wait in order and go out once it answers.\n";
    }
    return start;
}

bool finish_feed(const context& ctx, feed::feed_publisher* publisher) {
    if (publisher == nullptr) {
        return true;
    }
    publisher->wait_until_sent(last_messages_wait);
    publisher->stop(std::chrono::milliseconds(1000));
    const feed::feed_status status = publisher->status();
    bool ok = true;
    if (status.dropped > 0) {
        ctx.err << "MQTT: " << status.dropped
                << " messages were dropped while the broker could not take them.\n";
        ok = false;
    }
    if (status.waiting > 0) {
        ctx.err << "MQTT: " << status.waiting << " messages were not delivered"
                << (status.problem_text.empty() ? "." : ": " + escape_control_characters(status.problem_text))
                << '\n';
        ok = false;
    }
    return ok;
}

} // namespace Brellan::cli
