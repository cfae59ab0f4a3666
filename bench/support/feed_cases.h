// The states of the station feed under which the window benchmarks time a measurement:
//   off             the feed off;
//   broker_up       on, publishing at QoS 1 to a local Mosquitto broker started here, with a
//                   subscriber that records what arrives;
//   broker_down     on, its broker URL a free loopback port nothing listens on (each attempt is
//                   refused at once; the messages wait in the feed's queue while it retries);
//   broker_hanging  on, its broker a listener that takes the connection and never answers (each
//                   attempt hangs until the feed gives it up; the messages wait meanwhile).
// A case writes the feed's preferences into a private preferences folder, so it must be made before
// the window, which reads them at start-up (and be destroyed after it).
#pragma once

#include "app/feed_preferences.h"
#include "app/form1.h"
#include "tests/support/mqtt_broker.h"

#include <QLabel>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bench_support {

enum class feed_case { off = 0, broker_up = 1, broker_down = 2, broker_hanging = 3 };

class feed_case_setup {
public:
    feed_case_setup(feed_case which, const std::string& prefix) : which_(which) {
        using namespace Brellan::test_support;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(preferences_.path().string()));
        Brellan::feed_preferences p;
        p.prefix = QString::fromStdString(prefix);
        p.qos = 1;
        p.publish = which != feed_case::off;
        switch (which) {
        case feed_case::off:
            break;
        case feed_case::broker_up:
            broker_ = std::make_unique<mqtt_broker>();
            subscriber_ = std::make_unique<mqtt_subscriber>(broker_->port(), prefix + "/#");
            p.url = QString::fromStdString(broker_->url());
            break;
        case feed_case::broker_down:
            p.url = QStringLiteral("mqtt://127.0.0.1:%1").arg(free_loopback_port());
            break;
        case feed_case::broker_hanging:
            hanging_ = std::make_unique<silent_broker>();
            p.url = QString::fromStdString(hanging_->url());
            break;
        }
        Brellan::save_feed_preferences(p);
        preferences_of_case_ = p;
    }

    feed_case which() const { return which_; }

    // Once the window has started: waits until the feed is in the state of the case. The reason when
    // it is not.
    std::optional<std::string> wait_until_in_state(Brellan::Form1& w) const {
        using namespace std::chrono_literals;
        if (w.feed_on() != (which_ != feed_case::off)) {
            return "the feed is not in the state asked for";
        }
        if (which_ == feed_case::broker_up &&
            !QTest::qWaitFor([&] { return w.MqttStatusLabel->text() == QStringLiteral("MQTT: connected"); },
                             5000)) {
            return "the feed did not connect";
        }
        if (which_ == feed_case::broker_hanging && !hanging_->wait_for_connections(1, 5s)) {
            return "the feed did not reach the hanging broker";
        }
        return std::nullopt;
    }

    // Turns the window's feed off, or on again as the case has it (the menu's dialog does the same),
    // and waits until it is in that state. The reason when it is not.
    std::optional<std::string> switch_feed(Brellan::Form1& w, bool on) {
        Brellan::feed_preferences p = preferences_of_case_;
        p.publish = on && which_ != feed_case::off;
        Brellan::save_feed_preferences(p);
        const std::size_t connections_before = hanging_connections();
        w.start_feed_from_preferences();
        if (!on) {
            return w.feed_on() ? std::optional<std::string>("the feed did not stop") : std::nullopt;
        }
        if (which_ == feed_case::broker_hanging) {
            using namespace std::chrono_literals;
            if (!hanging_->wait_for_connections(connections_before + 1, 5s)) {
                return "the feed did not reach the hanging broker";
            }
        }
        return wait_until_in_state(w);
    }

    // The messages on topics that end in `kind` ("/reading", "/capture") that reached the subscriber
    // so far (broker_up only).
    std::size_t arrived(std::string_view kind) const {
        if (!subscriber_) {
            return 0;
        }
        const auto messages = subscriber_->messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
            return m.topic.size() > kind.size() &&
                   m.topic.compare(m.topic.size() - kind.size(), kind.size(), kind) == 0;
        }));
    }

    // The connections the hanging broker took: more than one when the feed gave up and tried again.
    std::size_t hanging_connections() const { return hanging_ ? hanging_->connections() : 0; }

private:
    feed_case which_;
    Brellan::feed_preferences preferences_of_case_;
    Brellan::test_support::temp_folder preferences_{"brellan-bench-prefs"};
    std::unique_ptr<Brellan::test_support::mqtt_broker> broker_;
    std::unique_ptr<Brellan::test_support::mqtt_subscriber> subscriber_;
    std::unique_ptr<Brellan::test_support::silent_broker> hanging_;
};

// The number of messages the window's feed status shows as waiting ("MQTT: reconnecting (N
// waiting)"), 0 when it shows none.
inline double waiting_in_status(const Brellan::Form1& w) {
    const QString text = w.MqttStatusLabel->text();
    const auto open = text.indexOf(QLatin1Char('('));
    const auto blank = text.indexOf(QStringLiteral(" waiting"));
    if (open < 0 || blank <= open) {
        return 0;
    }
    return text.mid(open + 1, blank - open - 1).toDouble();
}

} // namespace bench_support
