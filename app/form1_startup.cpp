// Start-up, the live reading loop and the exit of the main window.
//
// The loop: a reading step on the worker thread reads current and light level of the selected meter;
// its completion step, here on the UI thread, updates the display, then waits 200 ms before it starts
// the next step. That wait is a single-shot timer, not a sleep, so the window answers clicks at once
// between readings; the order of a cycle (display, 200 ms, repeat step, next reading) is unchanged.

#include "app/background_worker.h"
#include "app/feed_controller.h"
#include "app/form1.h"
#include "app/message_panel_progress.h"
#include "app/qt_dialogs.h"
#include "meter_link/personality.h"
#include "meter_link/result_codes.h"
#include "station_feed/payloads.h"
#include "workflows/live_display.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <thread>

namespace Brellan {

namespace {

// What the station feed gets at the window's end to send what waits: enough for a broker that is
// restarting to come back, short enough that a logout is not held up for long.
constexpr std::chrono::milliseconds feed_end_wait{5000};

// The pause of the completion step between a display and the next reading.
constexpr int display_wait_ms = 200;
// While the live-reading pause holds, a cycle reads nothing; the next step is started after this
// short delay rather than at once, so that an action that lets the window process its messages (a
// message box, say) does not keep the two threads handing empty steps to each other at full speed.
constexpr int paused_cycle_delay_ms = 10;

// Serial devices the scan was not allowed to open, in a message box of their own after the scan's
// own messages: without it a meter on such a device looks exactly like no meter at all.
void tell_denied_devices(Form1& w) {
    const std::string text = permission_message(w.pr_zorvik->denied_serial_devices());
    if (!text.empty()) {
        w.ui_dialogs().show_message(QString::fromStdString(text));
    }
}

const QString no_devices_message = QStringLiteral(
    "No Devices Detected.\r\n\r\nEnsure other programs (other copies of Vexa, Pilo, Quen, etc.) are not "
    "accessing the device.\r\n\r\nExiting Program.");
const QString read_write_error_message =
    QStringLiteral("Read or Write Error.\n\rCheck Device Connectivity.\n\rApplication Closing.");

// A meter that stops answering holds the reading step while its transport retries (minutes over
// UDP), and the display keeps showing its last value as if it were live. From this age on a line
// under the display says how long no reading has come; the ticks run on the UI thread, between
// cycles, while the worker waits.
constexpr int64_t stale_reading_ms = 3000;
constexpr int reading_age_tick_ms = 250;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The line goes in the display's own column, in the free row under the decimals buttons.
QLabel* make_stale_reading_label(QLineEdit* display) {
    auto* label = new QLabel(display->parentWidget());
    label->setObjectName(QStringLiteral("MainDataStaleLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: red;"));
    label->hide();
    if (QLayout* panel = display->parentWidget()->layout()) {
        for (int i = 0; i < panel->count(); ++i) {
            auto* column = qobject_cast<QBoxLayout*>(panel->itemAt(i)->layout());
            if (column != nullptr && column->indexOf(display) >= 0) {
                column->insertWidget(column->count() - 1, label); // before the closing stretch
                break;
            }
        }
    }
    return label;
}

} // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
    pr_devices_initialized = false;
    pr_auto_range = true;
    build_controls();
    connect_handlers();
    MainDataStaleLabel = make_stale_reading_label(MainDataDisplayTB);
    dialogs_ = std::make_unique<qt_dialogs>(this);
    message_panel_progress_ =
        std::make_unique<message_panel_progress_display>(DefaultLabel, DefaultProgressBar);
    backgroundWorker1 = std::make_unique<background_worker>();
    feed_controller =
        std::make_unique<FeedController>(MqttStatusLabel, [this]() -> dialogs& { return ui_dialogs(); });
}

Form1::~Form1() {
    // The worker reads the meters through pr_zorvik: it ends before the meter link goes.
    backgroundWorker1->stop();
    // Readings and results still on their way to the broker, the last ones before a File > Exit or a
    // SIGTERM among them, get a few seconds to arrive; then "offline". The window is off the screen by
    // now, so the wait shows nowhere.
    feed_controller->finish(feed_end_wait);
}

void Form1::set_dialogs(std::unique_ptr<dialogs> d) {
    dialogs_ = std::move(d);
}

dialogs& Form1::ui_dialogs() {
    return *dialogs_;
}

progress_display& Form1::message_panel_progress() {
    return *message_panel_progress_;
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Start-up runs once, from the event loop, after the window has been put on screen.
    if (!start_up_requested_ && !event->spontaneous()) {
        start_up_requested_ = true;
        QTimer::singleShot(0, this, &Form1::Form1_Initialize_Devices);
    }
}

void Form1::GetAppPersonality() {
    pr_rootSubDir = personality_sub_folder(running_executable_path().string());
}

void Form1::Form1_Initialize_Devices() {
    // 1. The message panel is painted before discovery takes the UI thread.
    DefaultMessagePanel->show();
    DefaultMessagePanel->raise();
    repeated_selected_device_capture = false;
    repeated_checked_devices_capture = false;
    pr_recording = false;
    QCoreApplication::processEvents();
    DefaultMessagePanel->repaint();

    // 2., 3. Discovery, on the UI thread.
    GetAppPersonality();
    pr_zorvik = std::make_unique<zorvik_interface>(pr_rootSubDir);
    pr_zorvik->set_event_pump([] { QCoreApplication::processEvents(); });
    if (reconnect_for_this_run) {
        const QSignalBlocker not_remembered(reconnectLostMetersToolStripMenuItem);
        reconnectLostMetersToolStripMenuItem->setChecked(true);
    }
    pr_zorvik->set_reconnect_lost_meters(reconnectLostMetersToolStripMenuItem->isChecked());
    start_feed_from_preferences(); // connects while the meters are looked for
    if (on_meter_link_created) {
        on_meter_link_created(*pr_zorvik);
    }
    pr_zorvik_id = pr_zorvik->get_device_list(false);

    // 4.
    pr_sig_figs = 3;
    pr_getpeaks_res_num = 1;
    pr_ignore_change = false;

    // 5. No meter: say so and end. An empty list counts as none: there would be no meter to read.
    if (!pr_zorvik_id || pr_zorvik_id->empty()) {
        ui_dialogs().show_message(no_devices_message);
        tell_denied_devices(*this);
        QCoreApplication::exit(0);
        DefaultMessagePanel->hide();
        return;
    }

    initialize_device_tree(false); // 6.
    set_all_to_auto_range();       // 7.
    pr_devices_initialized = true; // 8.
    display_cal_factor_info();     // 9.
    update_bias_checkbox();
    read_software_configuration(); // 10.
    InitializeBackgroundWorker();  // 11.
    DefaultMessagePanel->hide();   // 12.
    tell_denied_devices(*this);
}

int32_t Form1::initialize_device_tree(bool /*unused*/) {
    DeviceTreeView->clear();
    if (!pr_zorvik_id || pr_zorvik_id->empty()) {
        return 1;
    }
    for (const std::string& id : *pr_zorvik_id) {
        auto* node = new QTreeWidgetItem(QStringList{QString::fromStdString(id)});
        set_tree_node_meter_id(node, id); // before the node joins the tree: no change is signalled
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        DeviceTreeView->addTopLevelItem(node);
    }
    // Raises the selection handler for the first meter.
    DeviceTreeView->setCurrentItem(DeviceTreeView->topLevelItem(0));
    return 0;
}

void Form1::begin_live_reading_pause(int wait_ms) {
    pr_doBackgroundWorker = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
}

void Form1::end_live_reading_pause() {
    // The display kept its text on purpose while the pause held: its age counts from here.
    last_reading_ms_ = steady_ms();
    pr_doBackgroundWorker = true;
}

void Form1::set_all_to_auto_range() {
    begin_live_reading_pause();
    pr_auto_range = true;
    CheckedDevicesRangeSelectionCB->setCurrentIndex(0);
    SelectedDeviceRangeSelectionCB->setCurrentIndex(0);
    // Feedback resistor 1 (1 mA) in the form the meter does not save, and low sensitivity.
    for (int i = 0; i < DeviceTreeView->topLevelItemCount(); ++i) {
        const std::string id = tree_node_meter_id(DeviceTreeView->topLevelItem(i));
        pr_zorvik->usefeedbackres(id, 1, false, false, false);
        pr_zorvik->set_flash_voltage_sensitivity(id, 0);
    }
    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

void Form1::set_all_to_auto_rf() {
    begin_live_reading_pause();
    // Feedback resistor 0: the meter ranges by itself.
    for (int i = 0; i < DeviceTreeView->topLevelItemCount(); ++i) {
        const std::string id = tree_node_meter_id(DeviceTreeView->topLevelItem(i));
        pr_zorvik->usefeedbackres(id, 0, false, false, false);
    }
    end_live_reading_pause();
    DefaultMessagePanel->hide();
}

void Form1::InitializeBackgroundWorker() {
    backgroundWorker1->set_handlers(
        [this](do_work_event_args& e) { backgroundWorker1_DoWork(e); },
        [this](const worker_outcome& e) { backgroundWorker1_RunWorkerCompleted(e); });
    start_reading_step();
    pr_doBackgroundWorker = true;
    pr_BackgroundWorkerTask = live_display_current;
    last_reading_ms_ = steady_ms();
    auto* reading_age = new QTimer(this);
    connect(reading_age, &QTimer::timeout, this, &Form1::show_reading_age);
    reading_age->start(reading_age_tick_ms);
}

void Form1::show_reading_age() {
    // While an action holds the live reading off the meters, the display keeps its text on purpose
    // (the count starts again when the pause ends).
    if (!pr_doBackgroundWorker) {
        MainDataStaleLabel->hide();
        return;
    }
    const int64_t age_ms = steady_ms() - last_reading_ms_;
    if (age_ms < stale_reading_ms) {
        MainDataStaleLabel->hide();
        return;
    }
    const QString text =
        QStringLiteral("No reply from the meter for %1 s").arg(static_cast<qlonglong>(age_ms / 1000));
    if (MainDataStaleLabel->text() != text) {
        MainDataStaleLabel->setText(text);
    }
    MainDataStaleLabel->show();
}

void Form1::start_reading_step() {
    do_work_event_args args;
    args.selected_device = pr_selected_device;
    backgroundWorker1->run_worker_async(std::move(args));
}

void Form1::backgroundWorker1_DoWork(do_work_event_args& e) {
    if (!pr_doBackgroundWorker) {
        return;
    }
    // Both readings every cycle, whichever one is displayed. With reconnection on, a failure marks
    // the meter lost instead of ending the program, and lost meters are looked for first, so that a
    // meter that came back is read in the same step.
    const bool reconnect = pr_zorvik->reconnect_lost_meters();
    if (reconnect) {
        pr_zorvik->look_for_lost_meters();
    }
    const double current = pr_zorvik->getcurrent(e.selected_device);
    if (current == result_code::transport_failure && !reconnect) {
        e.cancel = true;
    }
    pr_current = current;
    const double light_level = pr_zorvik->getlightlevel(e.selected_device);
    if (light_level == result_code::transport_failure && !reconnect) {
        e.cancel = true;
    }
    pr_light_level = light_level;
    e.readings_taken = true;
}

void Form1::backgroundWorker1_RunWorkerCompleted(const worker_outcome& e) {
    if (e.result == worker_outcome::kind::failed) {
        ui_dialogs().show_message(
            e.error.isEmpty() ? QStringLiteral("Unexpected error while reading the device.") : e.error);
        after_display_wait();
        return;
    }
    if (e.result == worker_outcome::kind::cancelled) {
        ui_dialogs().show_message(read_write_error_message);
        close();
        return;
    }
    // Paused, or a step that began while the pause held and so read nothing: no display, no wait.
    // (A step that read nothing must not put the last values, or the zeros of start-up, on screen.)
    if (!pr_doBackgroundWorker || !e.readings_taken) {
        QTimer::singleShot(paused_cycle_delay_ms, this, &Form1::after_display_wait);
        return;
    }
    if (show_lost_meters()) {
        MainDataDisplayTB->setText(QStringLiteral("Lost"));
        last_reading_ms_ = steady_ms(); // the box says what is going on: no "no reply" line under it
        MainDataStaleLabel->hide();
        QTimer::singleShot(display_wait_ms, this, &Form1::after_display_wait);
        return;
    }
    const int32_t rf = pr_zorvik->get_flash_feedback_resistor_number(pr_selected_device);
    const live_display_choice choice =
        choose_live_display(rf, pr_current, pr_light_level, pr_BackgroundWorkerTask);
    if (const auto text = live_display_text(choice, pr_sig_figs)) {
        MainDataDisplayTB->setText(QString::fromStdString(*text));
        last_reading_ms_ = steady_ms();
        MainDataStaleLabel->hide();
    }
    live_trend_add_reading(choice); // the Live Trend page: from what was just shown, no command
    if (feed_on()) {
        // What brellan-cli read --json prints for the same reading: the display text and the raw
        // value of the reading shown.
        const bool light = pr_BackgroundWorkerTask == live_display_light_level;
        const int k = pr_zorvik->find_meter(pr_selected_device);
        if (k >= 0) {
            const std::string serial = pr_zorvik->zorvik[static_cast<std::size_t>(k)].serial_number;
            publish_to_feed(pr_selected_device, feed::meter_topic_kind::reading,
                            feed::reading_payload({std::chrono::system_clock::now(), pr_selected_device,
                                                   serial, light, MainDataDisplayTB->text().toStdString(),
                                                   light ? pr_light_level.load() : pr_current.load()}));
        }
    }
    QTimer::singleShot(display_wait_ms, this, &Form1::after_display_wait);
}

void Form1::after_display_wait() {
    live_loop_repeat_step();
    start_reading_step();
}

void Form1::exitToolStripMenuItem_Click() {
    set_all_to_auto_rf();
    pr_doBackgroundWorker = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close();
}

} // namespace Brellan
