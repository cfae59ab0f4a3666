// File > Publish to MQTT Broker... and the window's side of the station feed: the dialog's settings
// saved to Brellan's own preferences (the password to its own file), the feed started from them or
// from `brellan --mqtt`, and the messages handed to it. Publishing only enqueues: the live loop, a
// capture and a repeating-profile run take the same time with the feed on as off.
#include "app/dialogs.h"
#include "app/feed_controller.h"
#include "app/feed_preferences.h"
#include "app/form1.h"
#include "app/mqtt_dialog.h"
#include "station_feed/topics.h"
#include "workflows/feed_values.h"

#include <QLineEdit>

namespace Brellan {

void Form1::start_feed_from_preferences() {
    feed_preferences p = load_feed_preferences();
    if (!mqtt_url_for_this_run.empty()) {
        p.url = QString::fromStdString(mqtt_url_for_this_run);
        p.publish = true;
        if (!mqtt_prefix_for_this_run.empty()) {
            // Checked as given: bytes that are not UTF-8 would become U+FFFD on the way into a QString,
            // and the feed would publish under a prefix nobody typed.
            if (const auto why = feed::prefix_error(mqtt_prefix_for_this_run)) {
                feed_controller->stop();
                ui_dialogs().show_message(QStringLiteral("MQTT: ") + QString::fromStdString(*why));
                return;
            }
            p.prefix = QString::fromStdString(mqtt_prefix_for_this_run);
        }
    }
    if (!p.publish) {
        feed_controller->stop();
        return;
    }
    const auto settings = feed_settings_of(p, load_feed_password());
    if (const auto* why = std::get_if<QString>(&settings)) {
        feed_controller->stop();
        ui_dialogs().show_message(QStringLiteral("MQTT: ") + *why);
        return;
    }
    feed_controller->start(std::get<feed::feed_settings>(settings));
}

void Form1::publishToMqttBrokerToolStripMenuItem_Click() {
    if (findChild<MqttDialog*>()) {
        return; // one is open already
    }
    const bool has_password = !load_feed_password().empty();
    auto* dialog = new MqttDialog(load_feed_preferences(), has_password, ui_dialogs(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        save_feed_preferences(dialog->preferences());
        std::optional<QString> failure;
        if (!dialog->typed_password().empty()) {
            failure = save_feed_password(dialog->typed_password());
        } else if (dialog->forget_password()) {
            failure = save_feed_password({});
        }
        if (failure) {
            ui_dialogs().show_message(*failure);
        }
        // The dialog's settings hold from now on, also over the options of this run.
        mqtt_url_for_this_run.clear();
        mqtt_prefix_for_this_run.clear();
        start_feed_from_preferences();
    });
    // Window-modal, without a nested event loop: the live loop goes on behind it.
    dialog->open();
}

bool Form1::feed_on() const {
    return feed_controller && feed_controller->running();
}

void Form1::publish_to_feed(const std::string& meter_id, feed::meter_topic_kind kind, std::string payload) {
    if (!feed_on() || !pr_zorvik) {
        return;
    }
    feed_controller->publish(feed_serial_number(*pr_zorvik, meter_id), kind, std::move(payload));
}

} // namespace Brellan
