// The Flash Setup page's "Auto-Set Fixed Range Selection" button: silent flash captures of the
// selected meter, from its most sensitive range down, until a flash falls well inside the range;
// the range found goes into the Range Selection boxes. The walk and its texts are decided by
// workflows/auto_set_decisions.h; this file applies each position through the range boxes, which
// send it to the meters, and takes the captures.
#include "app/dialogs.h"
#include "app/form1.h"
#include "workflows/auto_set_decisions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>

namespace Brellan {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Puts a range box at `position` so that its action runs: a box that already shows the position
// would not run it (a combo box reports changes only), yet the meters must be at that position, for
// the capture that follows and for the setting the walk reports. Auto-range (0) changes no meter.
void apply_position(QComboBox* box, int position, const std::function<void(int)>& action) {
    if (box->currentIndex() != position) {
        box->setCurrentIndex(position);
    } else if (position != auto_set::auto_range_position) {
        action(position);
    }
}

} // namespace

void Form1::connect_auto_set_handlers() {
    connect(FlashSetupAutoSetButton, &QPushButton::clicked, this,
            [this] { FlashSetupAutoSetButton_Click(); });
}

void Form1::FlashSetupAutoSetButton_Click() {
    begin_live_reading_pause();
    const bool auto_range_before = pr_auto_range;
    pr_auto_range = false;
    if (set_range_based_on_flash_signal() == auto_set::result_declined) {
        // Declining changes nothing: with the boxes still on auto-range, the next capture ranges.
        pr_auto_range = auto_range_before;
    }
    // The silent captures leave the live reading paused; this is where it resumes, whatever the end.
    end_live_reading_pause();
}

int32_t Form1::set_range_based_on_flash_signal() {
    if (!ui_dialogs().ask_yes_no(QString::fromLatin1(auto_set::question_caption),
                                 QString::fromLatin1(auto_set::question_text))) {
        return auto_set::result_declined;
    }
    DefaultLabel->setText(QString());
    DefaultMessagePanel->show();
    DefaultMessagePanel->raise();
    QCoreApplication::processEvents();

    const auto select_for_selected = [this](int p) {
        SelectedDeviceRangeSelectionCB_SelectedIndexChanged(p);
    };
    const auto select_for_checked = [this](int p) { CheckedDevicesRangeSelectionCB_SelectedIndexChanged(p); };

    const int start = auto_set::start_position(pr_zorvik->getgeneration(pr_selected_device));
    const auto_set::outcome o = auto_set::walk(start, [&](int p) {
        apply_position(SelectedDeviceRangeSelectionCB, p, select_for_selected);
        DefaultLabel->setText(q(auto_set::step_text(p)));
        QCoreApplication::processEvents();
        return capture_selected_device(false, true);
    });

    // The selected meter was put at the position for its last capture; the box shows it already.
    switch (o.result) {
    case auto_set::result_set:
        SelectedDeviceRangeSelectionCB->setCurrentIndex(o.position);
        if (pr_checked_devices) {
            apply_position(CheckedDevicesRangeSelectionCB, o.position, select_for_checked);
        }
        ui_dialogs().show_message(q(o.message));
        DefaultMessagePanel->hide();
        break;
    case auto_set::result_failed:
        ui_dialogs().show_message(q(o.message));
        DefaultMessagePanel->hide();
        SelectedDeviceRangeSelectionCB->setCurrentIndex(o.position);
        if (pr_checked_devices) {
            apply_position(CheckedDevicesRangeSelectionCB, o.position, select_for_checked);
        }
        break;
    default:
        ui_dialogs().show_message(q(o.message));
        SelectedDeviceRangeSelectionCB->setCurrentIndex(o.position);
        if (pr_checked_devices) {
            apply_position(CheckedDevicesRangeSelectionCB, o.position, select_for_checked);
        }
        DefaultMessagePanel->hide();
        break;
    }
    return o.result;
}

} // namespace Brellan
