// brellan-demo-tour FOLDER: opens the Brellan window as the program does (same meters, same
// documents folder), waits for start-up, checks every meter in the tree and walks the three
// measurement workflows the way a user would, by clicking their buttons:
//   Flash Capture:     "Capture Once" of the checked meters     -> FOLDER/flash-capture.png
//   Flash Profile:     "Capture + Profile" of the checked meters -> FOLDER/flash-profile.png, and
//                      its chart zoomed into the flash's first 5 ms -> FOLDER/flash-profile-zoomed.png
//   Repeating Profile: a run of five pulses of the selected meter -> FOLDER/repeating-profile.png
//   Live Trend:        some seconds of the selected meter's readings -> FOLDER/live-trend.png
// Message boxes are answered at once with OK and printed on standard error, so nothing waits for a
// hand. The demo runs it on its virtual display after the start-up picture; no part of the program.
#include "app/chart_widget.h"
#include "app/dialogs.h"
#include "app/form1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <qcustomplot.h>

namespace {

class answering_dialogs final : public Brellan::dialogs {
public:
    void show_message(const QString& text) override {
        std::fprintf(stderr, "brellan-demo-tour: message: %s\n", qPrintable(text.simplified()));
    }
    bool ask_yes_no(const QString&, const QString& text) override {
        std::fprintf(stderr, "brellan-demo-tour: question answered No: %s\n", qPrintable(text.simplified()));
        return false;
    }
    std::optional<QString> ask_save_file_name(const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> ask_save_picture_name(const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> ask_open_file_name(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
};

bool picture(Brellan::Form1& window, QWidget* page, const QString& file) {
    window.MainTabControl->setCurrentWidget(page);
    // Let the page lay out and paint, and the live loop show a reading, before the picture.
    QTest::qWait(700);
    if (!window.grab().save(file, "PNG")) {
        std::fprintf(stderr, "brellan-demo-tour: cannot save %s\n", qPrintable(file));
        return false;
    }
    std::fprintf(stderr, "brellan-demo-tour: %s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: brellan-demo-tour FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    Brellan::Form1 window;
    window.set_dialogs(std::make_unique<answering_dialogs>());
    window.resize(1180, 820);
    window.show();
    const bool started = QTest::qWaitFor(
        [&] { return window.pr_BackgroundWorkerTask == 3 && !window.DefaultMessagePanel->isVisible(); },
        60000);
    if (!started || window.DeviceTreeView->topLevelItemCount() == 0) {
        std::fprintf(stderr, "brellan-demo-tour: the window did not start\n");
        return 1;
    }
    for (int i = 0; i < window.DeviceTreeView->topLevelItemCount(); ++i) {
        window.DeviceTreeView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }

    window.MainTabControl->setCurrentWidget(window.FlashCaptureTab);
    QTest::mouseClick(window.FlashCaptureAllButton, Qt::LeftButton);
    bool ok = picture(window, window.FlashCaptureTab, folder.filePath(QStringLiteral("flash-capture.png")));

    window.MainTabControl->setCurrentWidget(window.FlashProfileTab);
    QTest::mouseClick(window.CapturePlusProfileCheckedButton, Qt::LeftButton);
    ok = picture(window, window.FlashProfileTab, folder.filePath(QStringLiteral("flash-profile.png"))) && ok;
    // The chart zoomed into the flash's first 5 ms, as a box dragged over them from top to bottom.
    {
        Brellan::ChartWidget& chart = *window.FlashProfileChart;
        QCustomPlot* plot = chart.plot();
        const QRect area = plot->axisRect()->rect();
        chart.zoom_to_box(QRect(QPoint(static_cast<int>(plot->xAxis->coordToPixel(0)), area.top()),
                                QPoint(static_cast<int>(plot->xAxis->coordToPixel(0.005)), area.bottom())));
        QTest::qWait(300);
        const QString file = folder.filePath(QStringLiteral("flash-profile-zoomed.png"));
        if (chart.save_picture(file)) {
            std::fprintf(stderr, "brellan-demo-tour: %s\n", qPrintable(file));
        } else {
            std::fprintf(stderr, "brellan-demo-tour: cannot save %s\n", qPrintable(file));
            ok = false;
        }
    }

    window.getpeak_capture_count_ud->setValue(5);
    window.MainTabControl->setCurrentWidget(window.RepeatingProfileTab);
    QTest::mouseClick(window.getpeak_selected_button, Qt::LeftButton);
    ok = picture(window, window.RepeatingProfileTab,
                 folder.filePath(QStringLiteral("repeating-profile.png"))) &&
         ok;

    // Some seconds of readings of the selected meter on the Live Trend page.
    window.MainTabControl->setCurrentWidget(window.LiveTrendTab);
    window.LiveTrendWindowCB->setCurrentIndex(0); // 30 s
    QTest::qWait(12000);
    ok = picture(window, window.LiveTrendTab, folder.filePath(QStringLiteral("live-trend.png"))) && ok;

    window.close();
    return ok ? 0 : 1;
}
