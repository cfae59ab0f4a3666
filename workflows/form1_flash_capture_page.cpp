// The "Flash Capture" page: the capture buttons of the selected and of the checked meters, their
// repeat and the recording of the results to a file, the error band and the results grid (the flash
// statistics under the grid are added by the Live Trend page's builder).
#include "app/caption_button.h"
#include "app/form1.h"
#include "app/form1_page_layout.h"
#include "app/table_model.h"
#include "workflows/flash_capture_decisions.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Brellan {

using namespace page_layout;

// Builds the page from the top down: a row of buttons, the error band, then the results grid. The
// capture methods write to FlashCaptureErrorLabel and FlashResultsDGV_model without checking them,
// so this must have run before any capture starts.
void Form1::build_flash_capture_page(const layout_units& u) {
    const scaler& s = u.s;
    NEW(FlashCaptureTab, MainTabControl);
    QWidget* content = scrolling_content(FlashCaptureTab);
    // Giving the layout its parent here installs it on the content widget, so whatever is added to
    // it later scrolls with the page instead of sitting directly on the tab.
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
    auto* top = new QHBoxLayout;
    NEW(CaptureSelectedDeviceGB, content);
    auto* sel =
        coloured_group(u, CaptureSelectedDeviceGB, QStringLiteral("Selected Device"), light_green, 193);
    capture_button(u, NEW(FlashCaptureButton, CaptureSelectedDeviceGB), QStringLiteral("Capture\r\nOnce"));
    capture_button(u, NEW(FlashCaptureRepeatedButton, CaptureSelectedDeviceGB),
                   QStringLiteral("Start\r\nRepeated\r\nCapture"));
    sel->addWidget(FlashCaptureButton);
    sel->addWidget(FlashCaptureRepeatedButton);
    FlashCaptureSaveToFileButton = new CaptionButton(content);
    FlashCaptureSaveToFileButton->setObjectName(QStringLiteral("FlashCaptureSaveToFileButton"));
    FlashCaptureSaveToFileButton->setText(QStringLiteral("Start Saving To File"));
    FlashCaptureSaveToFileButton->setFixedSize(s.size(86, 48));
    NEW(FlashCaptureAutoFilenameCB, content);
    FlashCaptureAutoFilenameCB->setText(QStringLiteral("Auto-Filename"));
    FlashCaptureAutoFilenameCB->setChecked(true);
    NEW(CaptureCheckedDevicesGB, content);
    auto* chk =
        coloured_group(u, CaptureCheckedDevicesGB, QStringLiteral("All Checked Devices"), light_yellow, 192);
    capture_button(u, NEW(FlashCaptureAllButton, CaptureCheckedDevicesGB), QStringLiteral("Capture\r\nOnce"));
    capture_button(u, NEW(FlashCaptureAllRepeatedButton, CaptureCheckedDevicesGB),
                   QStringLiteral("Start\r\nRepeated\r\nCapture"));
    chk->addWidget(FlashCaptureAllButton);
    chk->addWidget(FlashCaptureAllRepeatedButton);
    top->addWidget(CaptureSelectedDeviceGB);
    // This stretch and the equal one after the check box share the spare width, which keeps the
    // two groups at the outer edges and the saving controls midway between them.
    top->addStretch();
    top->addWidget(FlashCaptureSaveToFileButton);
    top->addWidget(FlashCaptureAutoFilenameCB);
    top->addStretch();
    top->addWidget(CaptureCheckedDevicesGB);
    page->addLayout(top);

    // This is only the starting text. Each capture hides the label first, then shows it with its
    // own text on a failure or a range warning.
    error_label(u, NEW(FlashCaptureErrorLabel, content),
                QStringLiteral("Trigger not sensed within timeout period on one or more devices"));
    // The fixed height keeps the band at one size whichever verdict text is put into it.
    FlashCaptureErrorLabel->setFixedHeight(s.y(17));
    page->addWidget(FlashCaptureErrorLabel);

    NEW(FlashResultsDGV, content);
    const auto header = [](results_column c) { return QString::fromLatin1(results_column_headers[c]); };
    FlashResultsDGV_model = new TableModel(FlashResultsDGV);
    FlashResultsDGV_model->setObjectName(QStringLiteral("FlashResultsDGV_model"));
    // The order of these entries must match the results_column values, because captures address
    // cells by those numbers. The value columns from average to percent must also stay adjacent: a
    // good capture of the selected meter fills them in one loop, and a failed one blanks peak to
    // percent.
    setup_grid(FlashResultsDGV, FlashResultsDGV_model,
               {{QStringLiteral("FlashResultsMeterCol"), header(meter_column), false},
                {QStringLiteral("FlashResultsAverageCol"), header(average_column), true},
                {QStringLiteral("FlashResultsPeakCol"), header(peak_column), true},
                {QStringLiteral("FlashResultsIntegralCol"), header(integral_column), true},
                {QStringLiteral("FlashResultsTimeOver10Col"), header(time_over_10_column), true},
                {QStringLiteral("FlashResultsPeakPercCol"), header(percent_column), true},
                {QStringLiteral("FlashResultsRange"), header(range_column), false},
                {QStringLiteral("FlashResultsSensitivity"), header(sensitivity_column), false}},
               QStringLiteral("Flash Capture Results"));
    // Eight columns of 80 take 640 of the grid's minimum width of 689, before scaling, which
    // leaves 49 for the frame and a scroll bar.
    FlashResultsDGV->horizontalHeader()->setDefaultSectionSize(s.x(80));
    // "Time over 10% of Peak" wraps onto two lines in its 80-pixel column.
    FlashResultsDGV->horizontalHeader()->setMinimumHeight(FlashResultsDGV->fontMetrics().height() * 2 +
                                                          s.y(8));
    FlashResultsDGV->setMinimumSize(s.size(689, 326));
    // The grid is the only item here with a stretch factor, so it takes the extra height when the
    // window grows.
    page->addWidget(FlashResultsDGV, 1);
    // Tabs appear in the order they are added, so the order in which the page builders are called
    // decides where this one stands.
    MainTabControl->addTab(FlashCaptureTab, QStringLiteral("Flash Capture"));
}

} // namespace Brellan
