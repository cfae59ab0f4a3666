// The Flash Capture page's Capture Once buttons and the two captures behind them, which Capture +
// Profile, range auto-set and repeated capture call as well. The settings come from the Flash Setup
// page; every decision (arguments, failure texts, warnings, the range ladder, row texts) is made by
// workflows/flash_capture_decisions.h, and this file moves values between it, the meters and the
// controls. Each capture runs on the UI thread inside the live-reading pause.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "station_feed/payloads.h"
#include "workflows/feed_values.h"
#include "workflows/flash_capture_decisions.h"
#include "workflows/flash_capture_steps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <chrono>
#include <cmath>

namespace Brellan {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

flash_setup_values flash_setup_of(const Form1& w) {
    flash_setup_values v;
    // Exactly one button is chosen in use; a settings file can leave none.
    if (w.FlashTriggerManualButton->isChecked()) {
        v.trigger = trigger_source::manual;
    } else if (w.FlashTriggerInButton->isChecked()) {
        v.trigger = trigger_source::trigger_in;
    } else if (w.FlashTriggerOutButton->isChecked()) {
        v.trigger = trigger_source::trigger_out;
    } else if (w.FlashTriggerLightLevelButton->isChecked()) {
        v.trigger = trigger_source::light_level;
    } else {
        v.trigger.reset();
    }
    v.trigger_in_edge_index = w.FlashTriggerInPrelayCB->currentIndex();
    v.trigger_out_edge_index = w.FlashTriggerOutDelayCB->currentIndex();
    v.trigger_in_prelay_ms = w.FlashTriggerInPrelayUD->value();
    v.trigger_out_delay_ms = w.FlashTriggerOutDelayUD->value();
    v.light_level_prelay_ms = w.FlashTriggerLightLevelPrelayUD->value();
    v.min_light_level_text = w.FlashTriggerLightLevelTB->text();
    v.time_out_secs = w.FlashTriggerTimeoutUD->value();
    v.integration_time = w.FlashIntegrationTimeUD->value();
    v.integration_in_seconds = w.FlashIntegrationTimeSecButton->isChecked();
    v.only_save_above_min = w.FlashSaveOnlyAboveMinCB->isChecked();
    return v;
}

// Reads the settings, corrects the Integration Time box and shows the messages, in the order the
// values are looked at.
capture_settings read_settings(Form1& w, capture_scope scope, bool silent, bool save_to_flash) {
    const capture_settings_reading r =
        read_capture_settings(flash_setup_of(w), scope, silent, QLocale::system());
    if (r.light_level_message) {
        w.ui_dialogs().show_message(q(*r.light_level_message));
    }
    if (r.integration_time_box) {
        w.FlashIntegrationTimeUD->setValue(*r.integration_time_box);
    }
    if (r.integration_time_message) {
        w.ui_dialogs().show_message(q(*r.integration_time_message));
    }
    capture_settings s = r.settings;
    s.capture_to_flash = save_to_flash ? 1 : 0;
    return s;
}

// A finished results row to the station feed: the payload brellan-cli capture --json prints for it.
void publish_row(Form1& w, const results_row& cells, const std::optional<flash_summary>& figures,
                 double code) {
    if (w.feed_on()) {
        w.publish_to_feed(cells[meter_column], feed::meter_topic_kind::capture,
                          feed::capture_payload(capture_values(
                              std::chrono::system_clock::now(),
                              feed_serial_number(*w.pr_zorvik, cells[meter_column]), cells, figures, code)));
    }
}

void set_row_cells(TableModel& grid, int row, const results_row& cells, int first, int last) {
    for (int col = first; col <= last; ++col) {
        grid.set_cell(row, col, q(cells[static_cast<std::size_t>(col)]));
    }
}

// Drops every row below row 0 and keeps row 0 as it is.
void keep_first_row_only(TableModel& grid) {
    std::vector<std::optional<QString>> first(static_cast<std::size_t>(grid.columns()));
    if (grid.data_rows() > 0) {
        for (int col = 0; col < grid.columns(); ++col) {
            if (grid.cell_holds_value(0, col)) {
                first[static_cast<std::size_t>(col)] = grid.cell(0, col);
            }
        }
    }
    grid.clear_rows();
    grid.ensure_rows(1);
    for (int col = 0; col < grid.columns(); ++col) {
        if (first[static_cast<std::size_t>(col)]) {
            grid.set_cell(0, col, *first[static_cast<std::size_t>(col)]);
        }
    }
}

// A verdict goes onto both labels; the Flash Profile one is shown only for Capture + Profile.
void show_verdict(Form1& w, const std::string& text, bool save_to_flash) {
    w.FlashCaptureErrorLabel->show();
    w.FlashCaptureErrorLabel->setText(q(text));
    w.FlashProfileErrorLabel->setText(q(text));
    if (save_to_flash) {
        w.FlashProfileErrorLabel->show();
    }
}

} // namespace

void Form1::connect_flash_capture_handlers() {
    connect(FlashCaptureButton, &QPushButton::clicked, this, [this] { FlashCaptureButton_Click(); });
    connect(FlashCaptureAllButton, &QPushButton::clicked, this, [this] { FlashCaptureAllButton_Click(); });
}

void Form1::FlashCaptureButton_Click() {
    // A click that start-up's own message processing lets through finds no meters yet.
    if (!pr_devices_initialized) {
        return;
    }
    DefaultLabel->setText(QStringLiteral("Capturing flash results..."));
    DefaultMessagePanel->show();
    DefaultMessagePanel->raise();
    FlashCaptureErrorLabel->hide();
    QCoreApplication::processEvents();
    capture_selected_device(false, false);
    DefaultMessagePanel->hide();
}

void Form1::FlashCaptureAllButton_Click() {
    if (!pr_devices_initialized) {
        return;
    }
    if (!pr_checked_devices) {
        ui_dialogs().show_message(QStringLiteral("Please check one or more devices in the tree view."));
        return;
    }
    DefaultLabel->setText(QStringLiteral("Capturing flash results..."));
    DefaultMessagePanel->show();
    DefaultMessagePanel->raise();
    FlashCaptureErrorLabel->hide();
    QCoreApplication::processEvents();
    capture_checked_devices(false);
    DefaultMessagePanel->hide();
}

int32_t Form1::capture_selected_device(bool save_to_flash, bool silent) {
    begin_live_reading_pause(flash_capture_pause_ms);
    FlashCaptureErrorLabel->hide();
    QCoreApplication::processEvents();

    const capture_settings c = read_settings(*this, capture_scope::selected_meter, silent, save_to_flash);
    const std::string id = pr_selected_device;
    const meter_capture m = capture_meter(*pr_zorvik, id, c);
    const double r = m.code;

    TableModel& grid = *FlashResultsDGV_model;
    grid.set_cell(0, meter_column, q(id));
    grid.set_cell(0, range_column, q(range_text(m.resistor)));
    grid.set_cell(0, sensitivity_column, q(sensitivity_text(m.sensitivity)));
    // A capture the meter made leaves one row, also when its summary could not be read.
    if (m.captured) {
        keep_first_row_only(grid);
    }
    if (!silent) {
        flash_statistics_add(m);
    }

    if (m.good()) {
        const flash_summary& f = m.summary;
        const format_locale locale = system_format_locale();
        const results_row cells = good_results_row(id, f, m.resistor, m.sensitivity, locale);
        set_row_cells(grid, 0, cells, average_column, percent_column);
        if (silent) {
            return truncate_percent(f.percent_of_range); // the caller ends the pause
        }
        publish_row(*this, cells, f, 0);
        check_for_recording();
        if (const auto warning =
                percent_warning(f.percent_of_range, capture_scope::selected_meter, pr_auto_range)) {
            show_verdict(*this, *warning, save_to_flash);
        }
        if (pr_auto_range) {
            auto_range_next_capture(f.percent_of_range, id);
        }
        end_live_reading_pause();
        return 0;
    }

    if (silent) {
        return result_as_code(r); // the caller ends the pause
    }
    const capture_failure failure =
        capture_failure_for(r, capture_scope::selected_meter, system_format_locale());
    FlashCaptureErrorLabel->show();
    grid.set_cell(0, average_column, q(failure.word));
    publish_row(*this, failed_results_row(id, failure.word, m.resistor, m.sensitivity), std::nullopt, r);
    FlashCaptureErrorLabel->setText(q(failure.label));
    FlashProfileErrorLabel->setText(q(failure.label));
    if (failure.auto_range_down && pr_auto_range) {
        auto_range_next_capture(100, id);
    }
    for (int col = peak_column; col <= percent_column; ++col) {
        grid.set_cell(0, col, QString());
    }
    if (save_to_flash) {
        FlashProfileErrorLabel->show();
    }
    // Rows below row 0, from an earlier capture of the checked meters, stay as they are.
    end_live_reading_pause();
    return result_as_code(r);
}

int32_t Form1::capture_checked_devices(bool save_to_flash) {
    begin_live_reading_pause(flash_capture_pause_ms);
    FlashCaptureErrorLabel->hide();
    QCoreApplication::processEvents();

    const capture_settings c = read_settings(*this, capture_scope::checked_meters, false, save_to_flash);
    // The meters checked now: a message box lets the tree's check marks change under the loop.
    const meter_id_list ids = pr_checked_devices;
    const double started = start_capture_of_meters(*pr_zorvik, ids, c);
    if (started != 0) {
        ui_dialogs().show_message(
            QStringLiteral("Generic error attempting to capture flash from one or more devices."));
        end_live_reading_pause();
        return result_as_code(started);
    }

    const format_locale locale = system_format_locale();
    TableModel& grid = *FlashResultsDGV_model;
    grid.clear_rows();
    grid.ensure_rows(static_cast<int>(ids->size()));
    double last = 0;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const std::string& id = (*ids)[i];
        const int row = static_cast<int>(i);
        const meter_capture m = read_back_capture(*pr_zorvik, id);
        flash_statistics_add(m);
        last = m.read_back_result;
        const flash_summary& f = m.summary;
        if (!m.good()) {
            const capture_failure failure =
                capture_failure_for(m.code, capture_scope::checked_meters, locale);
            const results_row cells = failed_results_row(id, failure.word, m.resistor, m.sensitivity);
            set_row_cells(grid, row, cells, meter_column, sensitivity_column);
            publish_row(*this, cells, std::nullopt, m.code);
            FlashCaptureErrorLabel->show();
            FlashCaptureErrorLabel->setText(q(failure.label));
            FlashProfileErrorLabel->setText(q(failure.label));
            if (failure.auto_range_down && pr_auto_range) {
                auto_range_next_capture(100, id);
            }
            if (save_to_flash) {
                FlashProfileErrorLabel->show();
            }
            continue;
        }
        const results_row cells = good_results_row(id, f, m.resistor, m.sensitivity, locale);
        set_row_cells(grid, row, cells, meter_column, sensitivity_column);
        publish_row(*this, cells, f, 0);
        if (pr_auto_range) {
            auto_range_next_capture(f.percent_of_range, id);
        }
        if (const auto warning =
                percent_warning(f.percent_of_range, capture_scope::checked_meters, pr_auto_range)) {
            show_verdict(*this, *warning, save_to_flash);
        }
    }
    check_for_recording();
    end_live_reading_pause();
    return result_as_code(last);
}

void Form1::auto_range_next_capture(double perc_of_range, const std::string& device_id) {
    apply_auto_range_step(*pr_zorvik, device_id, perc_of_range);
}

} // namespace Brellan
