#include "cli/feed_options.h"

#include "cli/option_checks.h"
#include "cli/terminal_text.h"
#include "station_feed/password_file.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace Brellan::cli {

namespace {

using namespace std::chrono_literals;

// The broker gets this long to take the last messages when the command has measured.
constexpr auto last_messages_wait = 15s;
// The broker gets this long to answer before the command measures: refused credentials or a
// certificate that does not verify then end the command before a meter is looked at, and a broker that
// hangs holds up the measurement by no more.
constexpr auto first_answer_wait = 1s;

constexpr char waiting_text[] = " The messages wait in order and go out once it answers.";
constexpr char stopped_text[] = " Nothing more is published in this run.";

bool for_good(feed::feed_problem p) {
    return p == feed::feed_problem::credentials || p == feed::feed_problem::tls ||
           p == feed::feed_problem::settings;
}

// The feed's problems as they arise, each once, on standard error. The feed's thread reports them;
// until start_feed has said its word about the first attempt they are only kept. Standard error is
// the process's own, whose writes from two threads do not mix within a line.
class problem_reports {
public:
    explicit problem_reports(std::ostream& err) : err_(err) {}

    void heard(feed::feed_problem problem, const std::string& text) {
        const std::lock_guard lock(mutex_);
        if (live_) {
            print(problem, text);
        } else {
            latest_ = {problem, text};
        }
    }

    // From now on every problem is printed; `said` was printed already.
    void go_live(const std::string& said) {
        const std::lock_guard lock(mutex_);
        live_ = true;
        if (latest_ && latest_->second != said) {
            print(latest_->first, latest_->second);
        }
    }

private:
    void print(feed::feed_problem problem, const std::string& text) {
        err_ << ("MQTT: " + escape_control_characters(text) +
                 (for_good(problem) ? stopped_text : waiting_text) + "\n")
             << std::flush;
    }

    std::ostream& err_;
    std::mutex mutex_;
    bool live_ = false;
    std::optional<std::pair<feed::feed_problem, std::string>> latest_;
};

// "1 message was", "2 messages were".
std::string messages_were(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " message was" : " messages were");
}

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
    const auto reports = std::make_shared<problem_reports>(ctx.err);
    s.on_problem = [reports](feed::feed_problem problem, const std::string& text) {
        reports->heard(problem, text);
    };
    start.publisher = std::make_unique<feed::feed_publisher>(std::move(s));
    const feed::feed_status status = start.publisher->wait_for_first_attempt(first_answer_wait);
    if (for_good(status.problem)) {
        start.publisher.reset();
        return fail(status.problem_text);
    }
    std::string said;
    if (status.state != feed::feed_state::connected) {
        said =
            status.problem_text.empty()
                ? "The MQTT broker at " + feed::url_text(start.publisher->broker()) + " has not answered yet."
                : status.problem_text;
        ctx.err << "MQTT: " << escape_control_characters(said) << waiting_text << '\n';
    }
    reports->go_live(said);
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
        ctx.err << "MQTT: " << messages_were(status.dropped) << " dropped while the broker could not take "
                << (status.dropped == 1 ? "it" : "them") << ".\n";
        ok = false;
    }
    if (status.waiting > 0) {
        // Connected, with no problem known: the broker was taking them, too slowly.
        const std::string cause = status.problem_text.empty()
                                      ? "The MQTT broker at " + feed::url_text(publisher->broker()) +
                                            " had not acknowledged " + (status.waiting == 1 ? "it" : "them") +
                                            " after " + std::to_string(last_messages_wait.count()) + " s."
                                      : status.problem_text;
        ctx.err << "MQTT: " << messages_were(status.waiting)
                << " not delivered: " << escape_control_characters(cause) << '\n';
        ok = false;
    }
    return ok;
}

} // namespace Brellan::cli
