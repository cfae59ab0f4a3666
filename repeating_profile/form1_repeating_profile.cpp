// The Repeating Profile page's handlers: the light-level presets, the start of a run on the selected
// meter and the saving of its table. They read the controls, call getpeak and the plain functions
// of peak_run.h and workflows/report_files.h, and write the results back.
#include "app/chart_widget.h"
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "repeating_profile/getpeak.h"
#include "repeating_profile/peak_feed_values.h"
#include "repeating_profile/peak_run.h"
#include "reports/core.h"
#include "station_feed/payloads.h"
#include "workflows/feed_values.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace Brellan {

namespace {

// The live-reading pause of a run: shorter than the other actions' 500 ms, as the meter's own
// capture time and download already space the commands.
constexpr int run_pause_ms = 250;

const QColor light_coral(0xF0, 0x80, 0x80);

void paint_button(QPushButton* b, const QColor& colour) {
    QPalette p = b->palette();
    p.setColor(QPalette::Button, colour);
    b->setPalette(p);
}

// While a run lets the window process events, a second click on the start button is not a second
// run: the inner run would end the live-reading pause while the outer one still reads the peak
// stream, and the live loop's readings would take the stream's lines.
bool run_in_progress = false;

// The automatic name of the run's table, and of its chart's picture.
constexpr char result_file_stem[] = "Repeating Profile";

} // namespace

bool Form1::repeating_profile_run_in_progress() const {
    return run_in_progress;
}

void Form1::connect_repeating_profile_handlers() {
    connect(getpeak_selected_button, &QPushButton::clicked, this,
            [this] { getpeak_selected_button_Click(); });
    connect(getpeak_high_light_button, &QPushButton::clicked, this,
            [this] { getpeak_high_light_button_Click(); });
    connect(getpeak_med_light_button, &QPushButton::clicked, this,
            [this] { getpeak_med_light_button_Click(); });
    connect(getpeak_low_light_button, &QPushButton::clicked, this,
            [this] { getpeak_low_light_button_Click(); });
    connect(RepeatingProfileSaveToFileButton, &QPushButton::clicked, this,
            [this] { RepeatingProfileSaveToFileButton_Click(); });
    name_chart_pictures(*getpeak_chart_1, result_file_stem);
}

double Form1::getpeak_multiplier() {
    return peak_multiplier(getpeak_type_cb->currentIndex(), getpeak_factor_ud->value());
}

// The presets choose the feedback resistor of the next run (1 mA, 3 uA or 300 nA full scale); the
// chosen one is painted light coral. Nothing goes to the meter until a run starts.
void Form1::getpeak_high_light_button_Click() {
    pr_getpeaks_res_num = peak_preset_resistor(peak_preset::high_light);
    paint_button(getpeak_high_light_button, light_coral);
    paint_button(getpeak_med_light_button, Qt::transparent);
    paint_button(getpeak_low_light_button, Qt::transparent);
}

void Form1::getpeak_med_light_button_Click() {
    pr_getpeaks_res_num = peak_preset_resistor(peak_preset::medium_light);
    paint_button(getpeak_high_light_button, Qt::transparent);
    paint_button(getpeak_med_light_button, light_coral);
    paint_button(getpeak_low_light_button, Qt::transparent);
}

void Form1::getpeak_low_light_button_Click() {
    pr_getpeaks_res_num = peak_preset_resistor(peak_preset::low_light);
    paint_button(getpeak_high_light_button, Qt::transparent);
    paint_button(getpeak_med_light_button, Qt::transparent);
    paint_button(getpeak_low_light_button, light_coral);
}

void Form1::getpeak_selected_button_Click() {
    if (run_in_progress) {
        return;
    }
    run_in_progress = true;
    begin_live_reading_pause(run_pause_ms);
    const std::string device = pr_selected_device;
    // The meter's former resistor is selected again after the run.
    run_at_resistor(*pr_zorvik, device, pr_getpeaks_res_num, [&] {
        DefaultLabel->setText(QStringLiteral("Capturing flash results and profile..."));
        DefaultMessagePanel->show();
        DefaultMessagePanel->raise();
        getpeak_error_label->hide();
        QCoreApplication::processEvents();

        const int peak_type = getpeak_type_cb->currentIndex();
        getpeak run(*pr_zorvik, getpeak_chart_1, getpeak_dgv_model, getpeak_integral_tb,
                    getpeaks_num_peaks_tb, getpeaks_frequency_tb);
        if (feed_on()) {
            // Each pulse's figures, as brellan-cli peaks --json prints them at the end of its run.
            run.on_figures_shown = [this](const std::string& meter, const peak_run& figures, double tc_secs) {
                publish_to_feed(
                    meter, feed::meter_topic_kind::peaks,
                    feed::peaks_payload(peaks_values_of(figures, tc_secs, std::chrono::system_clock::now(),
                                                        meter, feed_serial_number(*pr_zorvik, meter))));
            };
        }
        const int result =
            run.capture_peak({device}, getpeak_multiplier(), getpeak_timeout_secs_ud->value(),
                             getpeak_capture_count_ud->value(), getpeak_capture_time_ms_ud->value());

        DefaultMessagePanel->hide();
        if (result != 0) {
            getpeak_error_label->setText(QString::fromStdString(peak_run_error_text(result, peak_type)));
            getpeak_error_label->show();
        }
        return result;
    });
    end_live_reading_pause();
    run_in_progress = false;
}

void Form1::RepeatingProfileSaveToFileButton_Click() {
    const std::filesystem::path reports = reports_folder(pr_zorvik->documents_root());
    int result = 1;
    if (RepeatingProfileAutoFilenameCB->isChecked()) {
        // A new name every time: a second save within the same second gets " (2)", never the first
        // file's place.
        result = save_table_as_new_file(
            reports, automatic_file_name(result_file_stem, local_date_time_now(), system_format_locale()),
            *getpeak_dgv_model, false);
    } else {
        const std::optional<QString> chosen =
            ui_dialogs().ask_save_file_name(QString::fromStdString(reports.string()), QString());
        if (!chosen || chosen->isEmpty()) {
            return;
        }
        result = core::write_datagridview_to_file(chosen->toStdString(), *getpeak_dgv_model, false);
    }
    ui_dialogs().show_message(result == 0 ? QStringLiteral("The file has been saved.")
                                          : QStringLiteral("Error saving file."));
}

} // namespace Brellan
