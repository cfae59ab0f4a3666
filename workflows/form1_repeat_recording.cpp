// Repeated capture and the recording file of the Flash Capture page. Repetition has no timer of its
// own: the live loop calls live_loop_repeat_step once per cycle, which runs one capture of the
// selected or of the checked meters. Recording appends one time-stamped line per results row to an
// open file (workflows/recording_file.h), which is closed however the window ends.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/system_format_locale.h"
#include "app/table_model.h"
#include "workflows/flash_capture_decisions.h"
#include "workflows/report_files.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace Brellan {

namespace {

const QString repeat_off_caption = QStringLiteral("Start\r\nRepeated\r\nCapture");
const QString repeat_on_caption = QStringLiteral("Stop\r\nRepeated\r\nCapture");
const QString recording_off_caption = QStringLiteral("Start Saving To File");
const QString recording_on_caption = QStringLiteral("Stop Saving To File");

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString path_text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Ends the recording: the flag, the caption, the file. A line that could not be written (`failure`)
// is reported with the file's name; so is a file whose last lines could not be put on the disk.
void end_recording(Form1& w, const std::optional<std::string>& failure) {
    w.pr_recording = false;
    w.FlashCaptureSaveToFileButton->setText(recording_off_caption);
    const std::filesystem::path path = w.pr_capture_file.path();
    const auto closing = w.pr_capture_file.close();
    if (failure) {
        w.ui_dialogs().show_message(
            QStringLiteral("Error writing to file \"%1\": %2.\r\nSaving to file has stopped.")
                .arg(path_text(path), q(*failure)));
    } else if (closing) {
        w.ui_dialogs().show_message(
            QStringLiteral("Error closing file \"%1\": %2.\r\nThe last lines may not have been saved.")
                .arg(path_text(path), q(*closing)));
    }
}

} // namespace

void Form1::connect_repeat_recording_handlers() {
    connect(FlashCaptureRepeatedButton, &QPushButton::clicked, this,
            [this] { FlashCaptureRepeatedButton_Click(); });
    connect(FlashCaptureAllRepeatedButton, &QPushButton::clicked, this,
            [this] { FlashCaptureAllRepeatedButton_Click(); });
    connect(FlashCaptureSaveToFileButton, &QPushButton::clicked, this,
            [this] { FlashCaptureSaveToFileButton_Click(); });
}

void Form1::FlashCaptureRepeatedButton_Click() {
    if (repeated_checked_devices_capture) {
        ui_dialogs().show_message(QStringLiteral("Stop repeated Checked Devices capture before starting."));
        return;
    }
    repeated_selected_device_capture = !repeated_selected_device_capture;
    FlashCaptureRepeatedButton->setText(repeated_selected_device_capture ? repeat_on_caption
                                                                         : repeat_off_caption);
}

void Form1::FlashCaptureAllRepeatedButton_Click() {
    if (!repeated_checked_devices_capture) {
        if (!pr_checked_devices) {
            ui_dialogs().show_message(QStringLiteral("Please check one or more devices in the tree view."));
            return;
        }
        if (repeated_selected_device_capture) {
            ui_dialogs().show_message(
                QStringLiteral("Stop repeated Selected Device capture before starting."));
            return;
        }
    }
    repeated_checked_devices_capture = !repeated_checked_devices_capture;
    FlashCaptureAllRepeatedButton->setText(repeated_checked_devices_capture ? repeat_on_caption
                                                                            : repeat_off_caption);
}

void Form1::live_loop_repeat_step() {
    if (repeated_selected_device_capture) {
        FlashCaptureErrorLabel->hide();
        capture_selected_device(false, false);
    }
    if (repeated_checked_devices_capture) {
        FlashCaptureErrorLabel->hide();
        capture_checked_devices(false);
    }
    // A recording that receives no lines for a while still gets its last ones onto the disk.
    if (pr_recording) {
        if (const auto failure = pr_capture_file.sync_if_due()) {
            end_recording(*this, failure);
        }
    }
}

void Form1::check_for_recording() {
    if (!pr_recording) {
        return;
    }
    const TableModel& grid = *FlashResultsDGV_model;
    const format_locale locale = system_format_locale();
    std::vector<std::string> cells(static_cast<std::size_t>(grid.columns()));
    for (int row = 0; row < grid.data_rows(); ++row) {
        for (int col = 0; col < grid.columns(); ++col) {
            cells[static_cast<std::size_t>(col)] = grid.cell_text(row, col).value_or(std::string());
        }
        // A lost meter's failed row is shown in the grid but is no measurement: no line for it.
        if (!cells.empty() && pr_zorvik->reconnect_lost_meters() && pr_zorvik->is_lost(cells.front())) {
            continue;
        }
        // Each line gets the time it is written.
        if (const auto failure =
                pr_capture_file.write_line(recording_line(local_date_time_now(), cells, locale))) {
            end_recording(*this, failure);
            return;
        }
    }
}

void Form1::FlashCaptureSaveToFileButton_Click() {
    if (pr_recording) {
        end_recording(*this, std::nullopt);
        return;
    }
    // The Reports folder is known once start-up has made the meter link.
    if (!pr_zorvik) {
        return;
    }
    FlashCaptureSaveToFileButton->setText(recording_on_caption);
    const std::filesystem::path folder = reports_folder(pr_zorvik->documents_root());
    std::optional<std::string> failure = "no file";
    if (FlashCaptureAutoFilenameCB->isChecked()) {
        // Two starts within one second get the same name: the second file is numbered, never put
        // in the place of the first.
        failure = pr_capture_file.open_new(
            folder, automatic_file_name("Flash Capture", local_date_time_now(), system_format_locale()));
    } else if (const auto chosen = ui_dialogs().ask_save_file_name(path_text(folder), QString())) {
        failure = pr_capture_file.open_replacing(std::filesystem::path(chosen->toStdString()));
    }
    if (!failure) {
        const TableModel& grid = *FlashResultsDGV_model;
        std::vector<std::string> headers;
        for (int col = 0; col < grid.columns(); ++col) {
            headers.push_back(grid.header_text(col));
        }
        failure = pr_capture_file.write_line(recording_header_line(headers));
    }
    if (failure) {
        pr_capture_file.close();
        pr_recording = false;
        FlashCaptureSaveToFileButton->setText(recording_off_caption);
        ui_dialogs().show_message(QStringLiteral("Error starting save function."));
        return;
    }
    pr_recording = true;
}

void Form1::closeEvent(QCloseEvent* event) {
    // Whichever way the window ends (File > Exit, its close button, a failed live reading), the
    // recording's lines are on the disk and the file is closed.
    if (pr_recording) {
        end_recording(*this, std::nullopt);
    }
    QMainWindow::closeEvent(event);
}

} // namespace Brellan
