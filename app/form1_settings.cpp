// "Flash Config.txt" and the window: each setting is applied through its control, so a value that
// really changes runs the control's handler exactly as the user's change would, commands included.
#include "app/form1.h"
#include "app/settings_file.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace Brellan {

namespace sf = settings_file;

namespace {

// Unchoosing a radio button leaves its group with none chosen, which an exclusive group refuses, so
// the exclusivity is lifted for that moment.
void set_radio(QRadioButton* button, bool chosen) {
    if (chosen) {
        // Qt unchecks the other buttons of an exclusive set by itself, so choosing needs no
        // special handling.
        button->setChecked(true);
        return;
    }
    // Exclusivity is switched back on only where it was on before, so a group that allows several
    // choices stays that way.
    if (QButtonGroup* group = button->group(); group != nullptr && group->exclusive()) {
        group->setExclusive(false);
        button->setChecked(false);
        group->setExclusive(true);
    } else if (button->autoExclusive()) {
        // A radio button without a QButtonGroup is by default exclusive with its siblings under
        // the same parent; that flag belongs to the button, so it is lifted here and not on a
        // group.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    } else {
        button->setChecked(false);
    }
}

// The control behind each key; nullptr where the key is not a control of that kind.
QComboBox* combo_of(Form1& w, sf::key k) {
    switch (k) {
    case sf::key::selected_range:
        return w.SelectedDeviceRangeSelectionCB;
    case sf::key::checked_range:
        return w.CheckedDevicesRangeSelectionCB;
    // The edge keys belong to the combo boxes named after prelay and delay; the spin boxes of the
    // same names hold the numbers and are found by spin_of.
    case sf::key::trigger_in_edge:
        return w.FlashTriggerInPrelayCB;
    case sf::key::trigger_out_edge:
        return w.FlashTriggerOutDelayCB;
    case sf::key::peak_type:
        return w.getpeak_type_cb;
    default:
        return nullptr;
    }
}

QSpinBox* spin_of(Form1& w, sf::key k) {
    switch (k) {
    case sf::key::factor_number:
        return w.MainFactorSelectUD;
    case sf::key::trigger_in_prelay:
        return w.FlashTriggerInPrelayUD;
    case sf::key::trigger_out_delay:
        return w.FlashTriggerOutDelayUD;
    case sf::key::trigger_light_level_prelay:
        return w.FlashTriggerLightLevelPrelayUD;
    case sf::key::trigger_timeout:
        return w.FlashTriggerTimeoutUD;
    case sf::key::integration_time:
        return w.FlashIntegrationTimeUD;
    case sf::key::peak_factor:
        return w.getpeak_factor_ud;
    case sf::key::peak_timeout:
        return w.getpeak_timeout_secs_ud;
    case sf::key::peak_count:
        return w.getpeak_capture_count_ud;
    case sf::key::peak_capture_time:
        return w.getpeak_capture_time_ms_ud;
    default:
        return nullptr;
    }
}

QCheckBox* check_box_of(Form1& w, sf::key k) {
    switch (k) {
    case sf::key::selected_bias:
        return w.selected_device_5V_bias_CB;
    case sf::key::checked_bias:
        return w.checked_devices_5V_bias_CB;
    case sf::key::save_only_above_min:
        return w.FlashSaveOnlyAboveMinCB;
    default:
        return nullptr;
    }
}

QRadioButton* radio_of(Form1& w, sf::key k) {
    switch (k) {
    case sf::key::trigger_in:
        return w.FlashTriggerInButton;
    case sf::key::trigger_out:
        return w.FlashTriggerOutButton;
    case sf::key::trigger_light_level:
        return w.FlashTriggerLightLevelButton;
    case sf::key::trigger_manual:
        return w.FlashTriggerManualButton;
    case sf::key::integration_in_secs:
        return w.FlashIntegrationTimeSecButton;
    case sf::key::integration_in_ms:
        return w.FlashIntegrationTimeMSButton;
    default:
        return nullptr;
    }
}

// Tries the four lookups in turn; a key is known to at most one of them, so their order does not
// matter. Only minimum_light_level reads `text`, the other keys read `number`, and a key that
// matches nothing changes nothing.
void apply_setting(Form1& w, sf::key k, int32_t number, const std::string& text) {
    if (QComboBox* combo = combo_of(w, k)) {
        // Setting the index the box already has emits no change signal, so no command goes to a
        // meter. A number with no item behind it leaves the box at index -1.
        combo->setCurrentIndex(number);
    } else if (QSpinBox* spin = spin_of(w, k)) {
        // The spin box clamps to its own range: with a maximum of 100, a factor number of 150
        // becomes 100, and the handler then selects factor 100.
        spin->setValue(number);
    } else if (QCheckBox* box = check_box_of(w, k)) {
        // Only 1 means checked; 0 and every other number clear the box.
        box->setChecked(number == 1);
    } else if (QRadioButton* radio = radio_of(w, k)) {
        set_radio(radio, number == 1);
    } else if (k == sf::key::minimum_light_level) {
        w.FlashTriggerLightLevelTB->setText(QString::fromStdString(text));
    } else if (k == sf::key::decimal_places) {
        // Written straight to the field, so no handler runs for this key.
        w.pr_sig_figs = number;
    }
}

// The inverse of apply_setting: check boxes and radio buttons give 1 or 0, the same numbers it
// takes back. Both must use the same lookups, or a saved value would return to a different
// control.
sf::value current_setting(Form1& w, sf::key k) {
    if (QComboBox* combo = combo_of(w, k)) {
        return int32_t{combo->currentIndex()};
    }
    if (QSpinBox* spin = spin_of(w, k)) {
        return int32_t{spin->value()};
    }
    if (QCheckBox* box = check_box_of(w, k)) {
        return int32_t{box->isChecked() ? 1 : 0};
    }
    if (QRadioButton* radio = radio_of(w, k)) {
        return int32_t{radio->isChecked() ? 1 : 0};
    }
    if (k == sf::key::minimum_light_level) {
        return w.FlashTriggerLightLevelTB->text().toStdString();
    }
    // Every key not matched above ends here, so a new key without a lookup or a branch would be
    // saved with the value of pr_sig_figs.
    return int32_t{w.pr_sig_figs};
}

// Dereferences pr_zorvik, so callers test it first.
std::filesystem::path inventory_folder(const Form1& w) {
    return w.pr_zorvik->documents_root() / std::string(sf::folder_name);
}

} // namespace

// Returns 0 when every line was taken, 2 without pr_zorvik or when a line stops the reading, and
// otherwise the status of read_file.
int32_t Form1::read_software_configuration() {
    if (!pr_zorvik) {
        return 2;
    }
    const sf::read_result file = sf::read_file(inventory_folder(*this));
    if (file.status != 0) {
        return file.status;
    }
    for (const std::string& line : file.lines) {
        // Lines take effect one by one and are not undone: if the fifth line stops the reading,
        // the first four stay applied.
        if (!interpret_configuration_line(line)) {
            return 2;
        }
    }
    return 0;
}

bool Form1::interpret_configuration_line(const std::string& line) {
    const sf::line_action action = sf::interpret_line(line);
    switch (action.what) {
    case sf::line_action::kind::ignore:
        return true;
    case sf::line_action::kind::stop:
        return false;
    case sf::line_action::kind::apply:
        apply_setting(*this, action.which, action.number, action.text);
        return true;
    }
    return true;
}

int32_t Form1::write_software_configuration() {
    if (!pr_zorvik) {
        return 2;
    }
    // Slot i holds the value of the key numbered i, so the keys must run from 0 to key_count - 1
    // without gaps.
    std::array<sf::value, sf::key_count> values;
    for (std::size_t i = 0; i < sf::key_count; ++i) {
        values[i] = current_setting(*this, static_cast<sf::key>(i));
    }
    return sf::write_file(inventory_folder(*this), sf::format_file(values));
}

void Form1::restore_default_configuration() {
    // Each value runs its control's handler before the next one is applied, so the sequence given
    // by restore_order is also the order in which the handlers run.
    for (const sf::key k : sf::restore_order()) {
        const sf::value v = sf::default_value(k);
        if (const auto* number = std::get_if<int32_t>(&v)) {
            apply_setting(*this, k, *number, {});
        } else {
            // The 0 is a filler: a text default is meant for the key that reads only `text`.
            apply_setting(*this, k, 0, std::get<std::string>(v));
        }
    }
}

void Form1::saveFlashSetupAndRangeSelectionToolStripMenuItem_Click() {
    write_software_configuration();
}

void Form1::restoreDefaultsToolStripMenuItem_Click() {
    restore_default_configuration();
}

} // namespace Brellan
