// What the device tree, the Selected Device and All Checked Devices panels, the tree's context menu
// and the File menu's meter items do. Every action that talks to meters first holds the live reading
// off them (clears pr_doBackgroundWorker and waits for a reading in flight), then sets the flag again.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/help_form_1.h"
#include "app/system_format_locale.h"
#include "reports/dotnet_format.h"
#include "workflows/device_panel_actions.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace Brellan {

namespace {

constexpr int pause_ms = 500;

// A meter's result truncated to a whole number, as the handlers compare it. Not-a-number counts as a
// failure, never as 0.
int64_t whole(double result) {
    if (std::isnan(result)) {
        return std::numeric_limits<int64_t>::min();
    }
    constexpr double limit = 9.0e18;
    return static_cast<int64_t>(std::trunc(std::clamp(result, -limit, limit)));
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Texts that come from a meter are shown as they are, never as rich text.
void set_plain_text(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

const QString not_checked_message = QString::fromLatin1(device_panel::not_checked_text);

QString text_of(const char* text) {
    return QString::fromLatin1(text);
}

// The program's version as four whole numbers.
QString version_text() {
    QStringList parts = QStringLiteral(BRELLAN_VERSION).split(u'.');
    while (parts.size() < 4) {
        parts.append(QStringLiteral("0"));
    }
    return parts.mid(0, 4).join(u'.');
}

// The message panel with an action's text, in front of the Selected Device panel it partly covers.
void show_message_panel(Form1& w, const QString& text) {
    w.DefaultLabel->setText(text);
    w.DefaultMessagePanel->show();
    w.DefaultMessagePanel->raise();
}

} // namespace

// ---- tree ----

// The id's own bytes, not the shown text read back: what the registry compares must be exactly what
// discovery gave.
std::string Form1::tree_node_meter_id(const QTreeWidgetItem* node) {
    return node->data(0, Qt::UserRole).toByteArray().toStdString();
}

void Form1::set_tree_node_meter_id(QTreeWidgetItem* node, const std::string& id) {
    node->setData(0, Qt::UserRole, QByteArray::fromStdString(id));
}

void Form1::DeviceTreeView_AfterSelect(QTreeWidgetItem* node) {
    pr_selected_device = tree_node_meter_id(node);
    if (pr_devices_initialized) {
        display_cal_factor_info();
        update_bias_checkbox();
    }
}

void Form1::DeviceTreeView_AfterCheck(QTreeWidgetItem*) {
    capture_checked_device_list();
}

void Form1::capture_checked_device_list() {
    std::vector<std::string> checked;
    for (int i = 0; i < DeviceTreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = DeviceTreeView->topLevelItem(i);
        if (node->checkState(0) == Qt::Checked) {
            checked.push_back(tree_node_meter_id(node));
        }
    }
    if (checked.empty()) {
        pr_checked_devices.reset();
    } else {
        pr_checked_devices = std::move(checked);
    }
}

// ---- factor and bias display ----

void Form1::display_cal_factor_info() {
    begin_live_reading_pause(pause_ms);
    std::string description = "N/A";
    std::string sensitivity = "N/A";
    const int64_t n = whole(pr_zorvik->getcalfactor(pr_selected_device, description, sensitivity));
    if (n > 0) {
        set_plain_text(MainFactorIDLabel, q(description));
        set_plain_text(MainFactorSensitivityLabel, q(sensitivity));
        // A factor number beyond the box's range leaves the box as it is (Qt would clamp it to 100 and
        // select factor 100 on the meter).
        if (n >= MainFactorSelectUD->minimum() && n <= MainFactorSelectUD->maximum()) {
            MainFactorSelectUD->setValue(static_cast<int>(n)); // runs the factor selection, nested
        }
    } else {
        set_plain_text(MainFactorIDLabel, QStringLiteral("N/A"));
        set_plain_text(MainFactorSensitivityLabel, QStringLiteral("N/A"));
        MainFactorSelectUD->setValue(0);
    }
    end_live_reading_pause();
}

void Form1::update_bias_checkbox() {
    const bool five_volts = whole(pr_zorvik->getbias(pr_selected_device)) == 5;
    pr_ignore_change = true;
    selected_device_5V_bias_CB->setChecked(five_volts);
    pr_ignore_change = false;
}

// ---- live display ----

void Form1::MainDataDisplayButton_Click() {
    if (pr_BackgroundWorkerTask == 3) {
        pr_BackgroundWorkerTask = 6;
        MainDataDisplayLabel->setText(QStringLiteral("Light Level"));
    } else {
        pr_BackgroundWorkerTask = 3;
        MainDataDisplayLabel->setText(QStringLiteral("Current"));
    }
}

void Form1::MainMoreSigFigButton_Click() {
    if (pr_sig_figs < 3) {
        ++pr_sig_figs;
    }
}

void Form1::MainLessSigFigButton_Click() {
    if (pr_sig_figs > 1) {
        --pr_sig_figs;
    }
}

// ---- zero level ----

void Form1::MainZeroButton_Click() {
    pr_doBackgroundWorker = false;
    show_message_panel(*this, QStringLiteral("Setting Zero Level.  This can take up to several seconds."));
    QCoreApplication::processEvents();
    begin_live_reading_pause(pause_ms);

    device_panel::zero_selected_meter(*pr_zorvik, pr_selected_device);

    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

void Form1::MainZeroAllButton_Click() {
    if (!pr_checked_devices) {
        ui_dialogs().show_message(not_checked_message);
        return;
    }
    // The meters checked now: the repaint below may run a change of the check marks.
    const std::vector<std::string> ids = *pr_checked_devices;
    pr_doBackgroundWorker = false;
    show_message_panel(*this, QStringLiteral("Setting Zero Level.  This can take up to several seconds."));
    QCoreApplication::processEvents();
    begin_live_reading_pause(pause_ms);

    device_panel::zero_checked_meters(*pr_zorvik, ids);

    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

// ---- range ----

void Form1::SelectedDeviceRangeSelectionCB_SelectedIndexChanged(int index) {
    if (!pr_devices_initialized) {
        return;
    }
    begin_live_reading_pause(pause_ms);
    pr_auto_range = false;
    if (index == 0) {
        pr_auto_range = true;
    } else if (const auto r = device_panel::fixed_range_of_index(index)) {
        // Index -1 (no item, only a settings file can leave the box so) sends nothing.
        if (!device_panel::set_selected_meter_range(*pr_zorvik, pr_selected_device, *r)) {
            ui_dialogs().show_message(text_of(device_panel::range_error_text));
        }
    }
    end_live_reading_pause();
}

void Form1::CheckedDevicesRangeSelectionCB_SelectedIndexChanged(int index) {
    if (!pr_devices_initialized) {
        return;
    }
    if (!pr_checked_devices) {
        ui_dialogs().show_message(QStringLiteral(
            "Please check one or more devices in the tree view and re-select from drop-down."));
        return;
    }
    // The meters checked now: the repaint below may run a change of the check marks.
    const std::vector<std::string> ids = *pr_checked_devices;
    pr_doBackgroundWorker = false;
    show_message_panel(*this, QStringLiteral("Setting the range on all checked devices."));
    QCoreApplication::processEvents();
    begin_live_reading_pause(pause_ms);

    pr_auto_range = false;
    const auto selected_is_checked = [&](const std::string& id) { return id == pr_selected_device; };
    if (index == 0) {
        pr_auto_range = true;
        for (const std::string& id : ids) {
            if (selected_is_checked(id)) {
                SelectedDeviceRangeSelectionCB->setCurrentIndex(0);
                break;
            }
        }
    } else if (const auto r = device_panel::fixed_range_of_index(index)) {
        const bool all =
            device_panel::set_checked_meters_range(*pr_zorvik, ids, *r, [&](const std::string& id) {
                if (selected_is_checked(id)) {
                    SelectedDeviceRangeSelectionCB->setCurrentIndex(index); // sends the range again, nested
                }
            });
        if (!all) {
            ui_dialogs().show_message(text_of(device_panel::checked_range_error_text));
        }
    }

    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

// ---- calibration factor ----

void Form1::MainFactorSelectUD_ValueChanged(int value) {
    if (!pr_devices_initialized) {
        return;
    }
    pr_doBackgroundWorker = false;
    show_message_panel(*this, QStringLiteral("Setting Factor..."));
    QCoreApplication::processEvents();
    begin_live_reading_pause(pause_ms);

    const device_panel::factor_selection f =
        device_panel::select_factor(*pr_zorvik, pr_selected_device, value);
    set_plain_text(MainFactorIDLabel, q(f.description));
    set_plain_text(MainFactorSensitivityLabel, q(f.sensitivity));

    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

// ---- 5 V bias ----

void Form1::selected_device_5V_bias_CB_CheckedChanged(bool checked) {
    if (pr_ignore_change) {
        pr_ignore_change = false;
        return;
    }
    begin_live_reading_pause(pause_ms);
    const bool accepted = device_panel::set_selected_meter_bias(*pr_zorvik, pr_selected_device, checked);
    end_live_reading_pause();
    if (!accepted) {
        ui_dialogs().show_message(text_of(device_panel::bias_error_text));
        pr_ignore_change = true;
        selected_device_5V_bias_CB->setChecked(!checked);
        pr_ignore_change = false;
    }
}

void Form1::checked_devices_5V_bias_CB_CheckedChanged(bool checked) {
    if (!pr_checked_devices) {
        ui_dialogs().show_message(not_checked_message);
        return;
    }
    begin_live_reading_pause(pause_ms);
    const std::vector<std::string> ids = *pr_checked_devices;
    const bool all =
        device_panel::set_checked_meters_bias(*pr_zorvik, ids, checked, [&](const std::string& id) {
            if (id == pr_selected_device) {
                pr_ignore_change = true;
                selected_device_5V_bias_CB->setChecked(checked);
                pr_ignore_change = false;
            }
        });
    end_live_reading_pause();
    if (!all) {
        ui_dialogs().show_message(text_of(device_panel::checked_bias_error_text));
    }
}

// ---- friendly name ----

void Form1::DeviceTreeTSMSetFriendlyName_Click() {
    FriendlyNameGB->show();
    FriendlyNameTB->setText(q(pr_zorvik->getfriendlyname(pr_selected_device)));
    FriendlyNameTB->setFocus();
}

namespace {

// Stores `name` as the selected meter's friendly name ("NOT-DEFINED" clears it). A stored name changes
// the meter's id, so the tree, the check list and the factor and bias display are built anew.
void store_friendly_name(Form1& w, const QString& panel_text, const std::string& name,
                         const QString& failure) {
    show_message_panel(w, panel_text);
    QCoreApplication::processEvents();
    w.begin_live_reading_pause(pause_ms);

    if (w.pr_zorvik->setfriendlyname(w.pr_selected_device, name) == 0) {
        w.pr_zorvik_id = w.pr_zorvik->refresh_device_names();
        w.initialize_device_tree(false);
        w.capture_checked_device_list();
        w.display_cal_factor_info();
        w.update_bias_checkbox();
    } else {
        w.ui_dialogs().show_message(failure);
    }

    w.end_live_reading_pause();
    w.FriendlyNameGB->hide();
    w.DefaultMessagePanel->hide();
}

} // namespace

void Form1::FriendlyNameStoreButton_Click() {
    store_friendly_name(*this, QStringLiteral("Storing Friendly Name"), FriendlyNameTB->text().toStdString(),
                        text_of(device_panel::store_name_error_text));
}

void Form1::DeviceTreeTSMClearFriendlyName_Click() {
    store_friendly_name(*this, QStringLiteral("Clearing Friendly Name"), device_panel::no_friendly_name,
                        text_of(device_panel::clear_name_error_text));
}

void Form1::FriendlyNameCancelButton_Click() {
    FriendlyNameGB->hide();
}

// ---- erase the on-device log ----

namespace {

std::vector<std::string> tree_node_ids(const QTreeWidget* tree) {
    std::vector<std::string> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        ids.push_back(Form1::tree_node_meter_id(tree->topLevelItem(i)));
    }
    return ids;
}

// `ids` is a copy: the window processes its messages between meters, and a check mark changed
// meanwhile replaces the checked list.
void erase_walk(Form1& w, const QString& panel_text, std::vector<std::string> ids) {
    show_message_panel(w, panel_text);
    w.DefaultProgressBar->setRange(1, static_cast<int>(ids.size()));
    w.DefaultProgressBar->setValue(1);
    w.DefaultProgressBar->show();
    QCoreApplication::processEvents();
    w.begin_live_reading_pause(pause_ms);

    device_panel::erase_meters_logs(
        *w.pr_zorvik, ids, [&](const std::string&, const std::optional<std::string>& failure) {
            if (failure) {
                w.ui_dialogs().show_message(q(*failure));
            }
            w.DefaultProgressBar->setValue(
                std::min(w.DefaultProgressBar->value() + 1, w.DefaultProgressBar->maximum()));
            QCoreApplication::processEvents();
        });

    w.end_live_reading_pause();
    w.DefaultProgressBar->hide();
    w.DefaultMessagePanel->hide();
}

} // namespace

void Form1::selectedDeviceToolStripMenuItem_Click() {
    begin_live_reading_pause(pause_ms);
    ui_dialogs().show_message(q(device_panel::erase_selected_meter_log(*pr_zorvik, pr_selected_device)));
    end_live_reading_pause();
}

void Form1::checkedDevicesToolStripMenuItem_Click() {
    if (!pr_checked_devices) {
        ui_dialogs().show_message(not_checked_message);
        return;
    }
    erase_walk(*this, QStringLiteral("Erasing data from all checked devices"), *pr_checked_devices);
}

void Form1::allDevicesToolStripMenuItem1_Click() {
    erase_walk(*this, QStringLiteral("Erasing data from all devices"), tree_node_ids(DeviceTreeView));
}

// ---- clear zero levels ----

void Form1::selectedDeviceToolStripMenuItem1_Click() {
    begin_live_reading_pause(pause_ms);
    pr_zorvik->clearambientlevel(pr_selected_device);
    end_live_reading_pause();
}

void Form1::checkedDevicesToolStripMenuItem1_Click() {
    if (!pr_checked_devices) {
        ui_dialogs().show_message(not_checked_message);
        return;
    }
    const std::vector<std::string> ids = *pr_checked_devices;
    begin_live_reading_pause(pause_ms);
    for (const std::string& id : ids) {
        pr_zorvik->clearambientlevel(id);
    }
    end_live_reading_pause();
}

void Form1::allDevicesToolStripMenuItem_Click() {
    const std::vector<std::string> ids = tree_node_ids(DeviceTreeView);
    begin_live_reading_pause(pause_ms);
    for (const std::string& id : ids) {
        pr_zorvik->clearambientlevel(id);
    }
    end_live_reading_pause();
}

// ---- About, help ----

void Form1::aboutToolStripMenuItem_Click() {
    const format_locale locale = system_format_locale();
    QString text = QStringLiteral("Brellan Version: ") + version_text() + QStringLiteral("\r\n\r\n") +
                   QStringLiteral("Device Information:\r\n");
    for (const std::string& id : tree_node_ids(DeviceTreeView)) {
        const std::optional<std::string> ip = pr_zorvik->get_ip_address(id);
        if (ip) {
            text += QStringLiteral("IP ") + q(*ip) + u':' + q(format_n0(pr_zorvik->get_udp_port(id), locale));
        } else {
            text += QStringLiteral("COM") + q(format_n0(pr_zorvik->get_com_port(id), locale));
        }
        text += QStringLiteral(", Serial Number=") + q(pr_zorvik->getserialnumber(id)) +
                QStringLiteral(", Model Name=") + q(pr_zorvik->getmodelname(id)) +
                QStringLiteral(", Firmware Version=") + q(pr_zorvik->getfwversion(id)) +
                QStringLiteral(", Friendly Name=") + q(pr_zorvik->getfriendlyname(id)) +
                QStringLiteral("\r\n");
    }
    ui_dialogs().show_message(text);
}

void Form1::FlashHelpToolStripMenuItem_Click() {
    // A window of its own (any number may be open), closed with the main window.
    auto* help = new Help_Form_1(this);
    help->show();
}

} // namespace Brellan
