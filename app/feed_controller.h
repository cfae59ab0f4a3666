// The window's station feed: starts and stops the publisher from the remembered preferences (or from
// `brellan --mqtt` for one run), hands it the window's readings and results, and shows its state in a
// small label. publish() only appends to the publisher's queue, so a measurement never waits for the
// broker. The publisher's state is polled on the UI thread by a timer: the label is only ever touched
// there. A refused login, a certificate that does not verify or settings that cannot work end the feed
// with a message box naming the cause.
#pragma once

#include "station_feed/feed_publisher.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QTimer;

namespace Brellan {

class dialogs;

class FeedController : public QObject {
    Q_OBJECT

public:
    FeedController(QLabel* status_label, std::function<dialogs&()> messages, QObject* parent = nullptr);
    ~FeedController() override;

    // Ends a feed that runs, then starts one with `s` (already checked by feed_settings_of).
    void start(feed::feed_settings s);
    // Ends the feed: what is waiting gets up to `flush_ms` to go out, then "offline" is sent.
    void stop(int flush_ms = 500);
    // The feed's end when the window ends: what is waiting gets up to `wait` to go out, also while
    // the feed is still reconnecting to a broker that was away, then "offline" is sent.
    void finish(std::chrono::milliseconds wait);
    bool running() const { return publisher_ != nullptr; }

    // Appends a message for the meter's topic; nothing when the feed is off.
    void publish(std::string_view serial_number, feed::meter_topic_kind kind, std::string payload);

    // "MQTT: connected", "MQTT: reconnecting (N waiting)", ... or empty when off.
    static QString status_text(const feed::feed_status& s);
    // Reads the publisher's state into the label, and reports a fault the user must mend. The timer
    // calls it; tests may too.
    void poll();

private:
    std::unique_ptr<feed::feed_publisher> publisher_;
    QLabel* label_;
    std::function<dialogs&()> messages_;
    QTimer* timer_;
    bool reporting_ = false;
};

} // namespace Brellan
