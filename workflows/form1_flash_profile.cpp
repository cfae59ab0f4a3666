// The Flash Profile page: Capture + Profile of the selected or of the checked meters (a flash
// capture that keeps its samples on the meter, then the download of those samples), the profile's
// grid and chart, and Save Data To File. What the table holds, which meters get a line and which
// texts apply is decided by workflows/flash_profile_decisions.h; this file moves values between it,
// the meters and the controls. Every download runs on the UI thread inside the live-reading pause,
// which is ended on every way out.
#include "workflows/form1_flash_profile.h"

#include "app/chart_widget.h"
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "meter_commands/progress_display.h"
#include "reports/core.h"
#include "workflows/flash_profile_decisions.h"
#include "workflows/flash_profile_downloads.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <span>

namespace Brellan {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

void show_label(QLabel* label, const std::string& text) {
    label->setText(q(text));
    label->show();
}

void show_message_panel(Form1& w) {
    w.DefaultMessagePanel->show();
    w.DefaultMessagePanel->raise();
}

// What both Capture + Profile buttons do before their capture.
void prepare_capture_plus_profile(Form1& w) {
    w.DefaultLabel->setText(QString::fromLatin1(flash_profile::capturing_text));
    show_message_panel(w);
    w.FlashCaptureErrorLabel->hide();
    w.FlashProfileErrorLabel->hide();
    w.FlashProfileInfoLabel->hide();
    w.FlashProfileChart->remove_all_series();
    w.FlashProfileChart->replot();
}

// The message panel's progress for the profile's downloads, which step the bar once per sample
// line: 4 x 4096 steps for four meters. Each repaint of the bar costs a paint of the panel and of
// the page below it, so the bar is brought up to date at most 25 times a second and at its end,
// which the eye cannot tell from a repaint at every step.
class download_progress final : public progress_display {
public:
    explicit download_progress(Form1& w) : panel_(w.message_panel_progress()), bar_(w.DefaultProgressBar) {}
    void set_label_text(const std::string& text) override { panel_.set_label_text(text); }
    void show_bar(int minimum, int maximum, int value, int step) override {
        panel_.show_bar(minimum, maximum, value, step);
        step_ = step;
        value_ = bar_->value();
        shown_at_ = std::chrono::steady_clock::now();
    }
    void step_bar() override {
        value_ = std::clamp<long long>(value_ + step_, bar_->minimum(), bar_->maximum());
        const auto now = std::chrono::steady_clock::now();
        if (value_ == bar_->maximum() || now - shown_at_ >= refresh) {
            bar_->setValue(static_cast<int>(value_));
            shown_at_ = now;
        }
    }
    void hide_bar() override { panel_.hide_bar(); }

private:
    static constexpr std::chrono::milliseconds refresh{40};
    progress_display& panel_;
    QProgressBar* bar_;
    int step_ = 1;
    long long value_ = 0;
    std::chrono::steady_clock::time_point shown_at_;
};

bool repeated_capture_running(Form1& w) {
    if (w.repeated_selected_device_capture || w.repeated_checked_devices_capture) {
        w.ui_dialogs().show_message(QString::fromLatin1(flash_profile::repeat_running_text));
        return true;
    }
    return false;
}

void show_profile(Form1& w, const flash_profile::profile& p) {
    show_profile_table(*w.FlashProfileDGV_model, p);
    show_profile_chart(*w.FlashProfileChart, p, system_format_locale());
}

void show_info_label(Form1& w, std::size_t meters) {
    if (const auto text = flash_profile::info_text(w.FlashTriggerManualButton->isChecked(),
                                                   w.FlashTriggerLightLevelButton->isChecked(),
                                                   w.FlashSaveOnlyAboveMinCB->isChecked(), meters)) {
        show_label(w.FlashProfileInfoLabel, *text);
    }
}

// The download of the selected meter's samples after its capture.
void profile_selected_device(Form1& w) {
    w.begin_live_reading_pause();
    show_message_panel(w);
    download_progress progress(w);
    flash_profile::single_download d =
        flash_profile::download_meter(*w.pr_zorvik, w.pr_selected_device, &progress);
    w.DefaultMessagePanel->hide();
    w.end_live_reading_pause();
    if (d.result != 0) {
        show_label(w.FlashProfileErrorLabel, flash_profile::failed_download_text(d.meter.meter_id, d.result));
        return;
    }
    std::vector<flash_profile::meter_download> downloads;
    downloads.push_back(std::move(d.meter));
    const flash_profile::profile p(std::move(downloads));
    show_profile(w, p);
    show_info_label(w, 1);
}

// One download for all checked meters at once, after their capture.
void profile_checked_devices(Form1& w) {
    w.begin_live_reading_pause();
    show_message_panel(w);
    // The meters checked now: the window processes its events while the download runs.
    const std::vector<std::string> ids = w.pr_checked_devices.value_or(std::vector<std::string>{});
    download_progress progress(w);
    flash_profile::checked_download d = flash_profile::download_meters(*w.pr_zorvik, ids, &progress);
    const std::size_t meters = ids.size();

    const flash_profile::download_verdict verdict =
        flash_profile::checked_download_verdict(d.result, d.meters);
    if (verdict.message) {
        w.ui_dialogs().show_message(q(*verdict.message));
    }
    if (!verdict.go_on) {
        w.end_live_reading_pause();
        return;
    }
    const flash_profile::profile p(std::move(d.meters));
    show_profile(w, p);
    w.end_live_reading_pause();
    w.DefaultMessagePanel->hide();

    show_info_label(w, meters);
    if (p.some_meter_lacks_data()) {
        show_label(w.FlashProfileErrorLabel, flash_profile::missing_data_text(p));
    }
}

} // namespace

void show_profile_table(TableModel& grid, const flash_profile::profile& p) {
    std::vector<TableModel::column> columns;
    columns.reserve(static_cast<std::size_t>(p.column_count()));
    columns.push_back({QStringLiteral("FlashProfileDGVTimeCol"), q(p.header_text(0)), true});
    for (int col = 1; col < p.column_count(); ++col) {
        columns.push_back(
            {QStringLiteral("FlashProfileDGVDeviceCol") + QString::number(col), q(p.header_text(col)), true});
    }
    grid.set_columns(std::move(columns));
    grid.ensure_rows(p.rows());
    for (int col = 0; col < p.column_count(); ++col) {
        const std::vector<QString> texts = flash_profile::cell_texts(p.column_values(col));
        grid.set_column_cells(col, 0, texts);
    }
}

void show_profile_chart(ChartWidget& chart, const flash_profile::profile& p, const format_locale& locale) {
    const QString tooltip = QString::fromLatin1(flash_profile::series_tooltip);
    for (const flash_profile::series_plan& s : p.series()) {
        const QString name = flash_profile::series_name(s.number, locale);
        chart.add_series(name);
        chart.set_points(name, s.time, p.values(s.meter));
        chart.set_legend_text(name, q(p.meter(s.meter).meter_id));
        chart.set_show_in_legend(name, true);
        chart.set_tooltip(name, tooltip);
    }
    chart.replot();
}

void Form1::connect_flash_profile_handlers() {
    connect(CapturePlusProfileSelectedButton, &QPushButton::clicked, this,
            [this] { CapturePlusProfileSelectedButton_Click(); });
    connect(CapturePlusProfileCheckedButton, &QPushButton::clicked, this,
            [this] { CapturePlusProfileCheckedButton_Click(); });
    connect(FlashProfileSaveToFileButton, &QPushButton::clicked, this,
            [this] { FlashProfileSaveToFileButton_Click(); });
    name_chart_pictures(*FlashProfileChart, flash_profile::file_stem);
}

void Form1::CapturePlusProfileSelectedButton_Click() {
    if (repeated_capture_running(*this)) {
        return;
    }
    prepare_capture_plus_profile(*this);
    if (capture_selected_device(true, false) == 0) {
        profile_selected_device(*this);
    }
    DefaultMessagePanel->hide();
}

void Form1::CapturePlusProfileCheckedButton_Click() {
    if (repeated_capture_running(*this)) {
        return;
    }
    if (!pr_checked_devices) {
        ui_dialogs().show_message(QStringLiteral("Please check one or more devices in the tree view."));
        return;
    }
    prepare_capture_plus_profile(*this);
    if (capture_checked_devices(true) == 0) {
        profile_checked_devices(*this);
    }
    DefaultMessagePanel->hide();
}

void Form1::FlashProfileSaveToFileButton_Click() {
    const std::filesystem::path folder = reports_folder(pr_zorvik->documents_root());
    // The grid's empty entry row is not part of the profile; cells without value are empty fields.
    const flash_profile::table_without_entry_row table(*FlashProfileDGV_model,
                                                       FlashProfileDGV_model->data_rows());
    int result = 1;
    if (FlashProfileAutoFilenameCB->isChecked()) {
        // A new name every time: a profile saved twice within one second gets " (2)".
        result = save_table_as_new_file(
            folder,
            automatic_file_name(flash_profile::file_stem, local_date_time_now(), system_format_locale()),
            table, true);
    } else {
        const std::optional<QString> chosen = ui_dialogs().ask_save_file_name(q(folder.string()), QString());
        if (!chosen) {
            return;
        }
        result = core::write_datagridview_to_file(chosen->toStdString(), table, true);
    }
    ui_dialogs().show_message(
        QString::fromLatin1(result == 0 ? flash_profile::saved_text : flash_profile::save_failed_text));
}

} // namespace Brellan
