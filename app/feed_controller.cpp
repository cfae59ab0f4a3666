/*
 * Runs at most one publisher at a time and mirrors its state in a label by polling from a timer.
 * Starting ends the previous publisher first, and every ending goes through stop(), which halts
 * the timer, gives the queue its flush time and destroys the publisher. A null publisher_ means
 * the feed is off, so publishing and polling then do nothing. A problem that the user must mend
 * makes poll() end the feed and show a message.
 */
#include "app/feed_controller.h"

#include "app/dialogs.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace Brellan {

namespace {

// How often the label follows the publisher: often enough to look immediate, rare enough to cost
// nothing.
constexpr int poll_ms = 250;

} // namespace

FeedController::FeedController(QLabel* status_label, std::function<dialogs&()> messages, QObject* parent)
    : QObject(parent), label_(status_label), messages_(std::move(messages)), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, &FeedController::poll);
    label_->clear();
    label_->hide();
}

FeedController::~FeedController() {
    // Uses the default flush of 500 ms and touches the label, which must still exist at this
    // point.
    stop();
}

void FeedController::start(feed::feed_settings s) {
    stop();
    publisher_ = std::make_unique<feed::feed_publisher>(std::move(s));
    timer_->start(poll_ms);
    // Shows the state at once instead of after the first 250 ms.
    poll();
}

void FeedController::stop(int flush_ms) {
    timer_->stop();
    if (publisher_) {
        publisher_->stop(std::chrono::milliseconds(flush_ms));
        publisher_.reset();
    }
    label_->clear();
    label_->hide();
}

void FeedController::finish(std::chrono::milliseconds wait) {
    if (!publisher_) {
        return;
    }
    // One deadline covers both waits: with a wait of 2000 ms of which 1500 ms pass until the queue
    // is sent, stop() gets the remaining 500 ms; an overrun is clamped to 0.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    publisher_->wait_until_sent(wait);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    stop(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

void FeedController::publish(std::string_view serial_number, feed::meter_topic_kind kind,
                             std::string payload) {
    if (publisher_) {
        publisher_->publish_meter(serial_number, kind, std::move(payload));
    }
}

QString FeedController::status_text(const feed::feed_status& s) {
    QString text;
    switch (s.state) {
    case feed::feed_state::connected:
        text = QStringLiteral("MQTT: connected");
        break;
    case feed::feed_state::connecting:
        text = QStringLiteral("MQTT: connecting (%1 waiting)").arg(s.waiting);
        break;
    case feed::feed_state::reconnecting:
        text = QStringLiteral("MQTT: reconnecting (%1 waiting)").arg(s.waiting);
        break;
    case feed::feed_state::stopped:
        return {};
    }
    if (s.dropped > 0) {
        text += QStringLiteral(", %1 dropped").arg(s.dropped);
    }
    return text;
}

void FeedController::poll() {
    if (!publisher_ || reporting_) {
        return;
    }
    const feed::feed_status s = publisher_->status();
    if (s.problem == feed::feed_problem::credentials || s.problem == feed::feed_problem::tls ||
        s.problem == feed::feed_problem::settings) {
        // Retrying cannot help: the user has to mend the settings. The message box is modal and runs
        // its own event loop, in which this timer would fire again.
        reporting_ = true;
        // s is a copy, so its problem_text outlives the publisher destroyed here.
        stop(0);
        messages_().show_message(QStringLiteral("MQTT: ") + QString::fromStdString(s.problem_text));
        reporting_ = false;
        return;
    }
    const QString text = status_text(s);
    if (label_->text() != text) {
        label_->setText(text);
    }
    label_->setVisible(!text.isEmpty());
}

} // namespace Brellan
