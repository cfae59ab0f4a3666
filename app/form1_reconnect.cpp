// "Reconnect Lost Meters" and "Rescan for Meters" of the File menu, and how the window shows a lost
// meter. The option is ours, not part of the settings file: it lives in Brellan's own preferences
// (QSettings), so "Flash Config.txt" keeps its format. Off, nothing here changes what the window does.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/preferences_store.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

namespace Brellan {

namespace {

const QString reconnect_key = QStringLiteral("reconnect/lost_meters");
// How long a lost or reconnected message stays in the message panel; the tree keeps showing a
// lost meter for as long as it is away.
constexpr int lost_message_ms = 5000;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

bool Form1::remembered_reconnect_choice() {
    return preferences_to_read().value(reconnect_key, false).toBool();
}

void Form1::reconnectLostMetersToolStripMenuItem_Toggled(bool on) {
    preferences_to_write().setValue(reconnect_key, on);
    if (pr_zorvik) {
        pr_zorvik->set_reconnect_lost_meters(on);
    }
}

bool Form1::rescan_allowed() const {
    return !repeated_selected_device_capture && !repeated_checked_devices_capture && !pr_recording &&
           !repeating_profile_run_in_progress();
}

bool Form1::show_lost_meters() {
    const std::vector<std::string> lost = pr_zorvik->lost_meter_ids();
    if (lost.empty() && lost_shown_.empty()) {
        return false;
    }
    const auto say = [this](const QString& text) {
        DefaultLabel->setText(text);
        DefaultMessagePanel->show();
        DefaultMessagePanel->raise();
        QTimer::singleShot(lost_message_ms, this, [this, text] {
            if (DefaultLabel->text() == text) {
                DefaultMessagePanel->hide();
            }
        });
    };
    for (int i = 0; i < DeviceTreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = DeviceTreeView->topLevelItem(i);
        const std::string id = tree_node_meter_id(node);
        const bool is_lost = contains(lost, id);
        const bool was_lost = contains(lost_shown_, id);
        const QString shown = QString::fromStdString(id);
        if (is_lost && !was_lost) {
            node->setText(0, shown + QStringLiteral(" (lost)"));
            node->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
            say(shown + QStringLiteral(": connection lost; waiting for the meter to return."));
        } else if (!is_lost && was_lost) {
            node->setText(0, shown);
            node->setForeground(0, QBrush());
            say(shown + QStringLiteral(": reconnected."));
        }
    }
    lost_shown_ = lost;
    return contains(lost, pr_selected_device);
}

void Form1::rescanForMetersToolStripMenuItem_Click() {
    if (!pr_zorvik || !rescan_allowed()) {
        return;
    }
    DefaultLabel->setText(QStringLiteral("Looking for new meters..."));
    DefaultMessagePanel->show();
    DefaultMessagePanel->raise();
    DefaultMessagePanel->repaint();
    begin_live_reading_pause();
    const std::vector<std::string> added = pr_zorvik->add_new_meters();
    if (!pr_zorvik_id) {
        pr_zorvik_id.emplace();
    }
    // The meters there keep their nodes, check marks and selection; a new one gets a node of its own
    // at the end and the start-up range (feedback resistor 1, low sensitivity).
    for (const std::string& id : added) {
        pr_zorvik_id->push_back(id);
        auto* node = new QTreeWidgetItem(QStringList{QString::fromStdString(id)});
        set_tree_node_meter_id(node, id);
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        DeviceTreeView->addTopLevelItem(node);
        pr_zorvik->usefeedbackres(id, 1, false, false, false);
        pr_zorvik->set_flash_voltage_sensitivity(id, 0);
    }
    end_live_reading_pause();
    DefaultMessagePanel->hide();
    ui_dialogs().show_message(added.empty()       ? QStringLiteral("No new meters found.")
                              : added.size() == 1 ? QStringLiteral("1 new meter added.")
                                                  : QStringLiteral("%1 new meters added.").arg(added.size()));
}

} // namespace Brellan
