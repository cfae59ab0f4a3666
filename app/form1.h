// The main window. One class whose members are defined across app/ (start-up, live loop, layout,
// device panel actions, settings file), workflows/ and repeating_profile/, one .cpp per area.
// Every control is a public member pointer whose objectName is its member name, so that the
// workflows and the tests reach it by that name.
#pragma once

#include "live_trend/flash_statistics.h"
#include "live_trend/live_trend.h"
#include "meter_link/zorvik_interface.h"
#include "station_feed/topics.h"
#include "workflows/recording_file.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;
class QWidget;
class QShowEvent;
class QCloseEvent;

namespace Brellan {

class dialogs;
class background_worker;
class progress_display;
class ChartWidget;
class FeedController;
class TableModel;
namespace page_layout {
struct layout_units;
}

// What the reading step of the live loop hands to its completion step.
struct worker_outcome {
    enum class kind { completed, cancelled, failed };
    kind result = kind::completed;
    QString error;               // the failure's message text (failed only)
    bool readings_taken = false; // the step found the live-reading flag set and read both values
};

// The reading step's own arguments. selected_device is the selected meter's id, copied on the UI
// thread when the step starts; the step marks itself cancelled or as having read here.
struct do_work_event_args {
    std::string selected_device;
    bool cancel = false;
    bool readings_taken = false;
};

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The window's message boxes, questions and save dialogs. main() installs the Qt ones; tests a fake.
    void set_dialogs(std::unique_ptr<dialogs> d);
    dialogs& ui_dialogs();

    // Called right after start-up has created pr_zorvik and before discovery runs, so that a test or
    // the benchmark can point the meter link at a private documents folder and device directory.
    std::function<void(zorvik_interface&)> on_meter_link_created;

    // The message panel's label and progress bar as a progress display for long downloads.
    progress_display& message_panel_progress();

    // ---- window state ----
    std::string pr_rootSubDir; // "TVR/" or "Morvell/" (the folder name and one separator)
    std::unique_ptr<zorvik_interface> pr_zorvik;
    std::optional<std::vector<std::string>> pr_zorvik_id;
    std::string pr_selected_device; // UI thread only; each reading step starts with a copy
    std::optional<std::vector<std::string>> pr_checked_devices;
    std::atomic<bool> pr_doBackgroundWorker{false}; // read by the worker at the start of each step
    int32_t pr_BackgroundWorkerTask = 0;            // 3 current, 6 light level
    std::atomic<double> pr_current{0};
    std::atomic<double> pr_light_level{0};
    int32_t pr_sig_figs = 0;
    bool pr_devices_initialized = false;
    bool repeated_selected_device_capture = false;
    bool repeated_checked_devices_capture = false;
    bool pr_recording = false;
    recording_file pr_capture_file; // the open recording file while pr_recording is set
    bool pr_auto_range = true;
    bool pr_ignore_change = false;
    int32_t pr_getpeaks_res_num = 0;

    // ---- start-up and live loop (app/form1_startup.cpp) ----
    void Form1_Initialize_Devices();
    void GetAppPersonality();
    int32_t initialize_device_tree(bool unused);
    void set_all_to_auto_range();
    void set_all_to_auto_rf();
    void InitializeBackgroundWorker();
    void backgroundWorker1_DoWork(do_work_event_args& e); // worker thread
    void backgroundWorker1_RunWorkerCompleted(const worker_outcome& e);
    void exitToolStripMenuItem_Click();
    // The live-reading pause: clear pr_doBackgroundWorker and sleep wait_ms so that a reading step in
    // flight finishes; end_live_reading_pause sets the flag again.
    void begin_live_reading_pause(int wait_ms = 500);
    void end_live_reading_pause();
    std::unique_ptr<background_worker> backgroundWorker1;
    // Under the live display: "No reply from the meter for N s" once no reading has come for 3 s.
    QLabel* MainDataStaleLabel = nullptr;

    // ---- controls (the frame: app/form1_layout.cpp; each page: its build_*_page file) ----
    // menus
    QMenuBar* menuStrip1 = nullptr;
    QMenu* fileToolStripMenuItem = nullptr;
    QAction* aboutToolStripMenuItem = nullptr;
    QMenu* clearAllZeroLevelsToolStripMenuItem = nullptr;
    QAction* selectedDeviceToolStripMenuItem1 = nullptr;
    QAction* checkedDevicesToolStripMenuItem1 = nullptr;
    QAction* allDevicesToolStripMenuItem = nullptr;
    QMenu* eraseToolStripMenuItem = nullptr;
    QAction* selectedDeviceToolStripMenuItem = nullptr;
    QAction* checkedDevicesToolStripMenuItem = nullptr;
    QAction* allDevicesToolStripMenuItem1 = nullptr;
    QAction* saveFlashSetupAndRangeSelectionToolStripMenuItem = nullptr;
    QAction* restoreDefaultsToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem = nullptr;
    // Checkable, off by default, remembered in Brellan's own preferences (app/form1_reconnect.cpp).
    QAction* reconnectLostMetersToolStripMenuItem = nullptr;
    QAction* rescanForMetersToolStripMenuItem = nullptr;
    // Opens the station feed's settings (app/form1_feed.cpp).
    QAction* publishToMqttBrokerToolStripMenuItem = nullptr;
    // The feed's state, in the menu bar's right-hand corner; hidden while the feed is off.
    QLabel* MqttStatusLabel = nullptr;
    QMenu* HelpToolStripMenuItem1 = nullptr;
    QAction* FlashHelpToolStripMenuItem = nullptr;

    // split container, left panel
    QSplitter* splitContainer1 = nullptr;
    QGroupBox* FriendlyNameGB = nullptr;
    QLineEdit* FriendlyNameTB = nullptr;
    QPushButton* FriendlyNameStoreButton = nullptr;
    QPushButton* FriendlyNameCancelButton = nullptr;
    QTreeWidget* DeviceTreeView = nullptr;
    QMenu* DeviceTreeContextMenu = nullptr;
    QAction* DeviceTreeTSMSetFriendlyName = nullptr;
    QAction* DeviceTreeTSMClearFriendlyName = nullptr;

    // message panel
    QFrame* DefaultMessagePanel = nullptr;
    QLabel* DefaultLabel = nullptr;
    QProgressBar* DefaultProgressBar = nullptr;

    // Selected Device panel
    QGroupBox* SelectedDeviceGB = nullptr;
    QLabel* MainDataDisplayLabel = nullptr;
    QLineEdit* MainDataDisplayTB = nullptr;
    QPushButton* MainMoreSigFigButton = nullptr;
    QPushButton* MainLessSigFigButton = nullptr;
    QPushButton* MainZeroButton = nullptr;
    QCheckBox* selected_device_5V_bias_CB = nullptr;
    QPushButton* MainDataDisplayButton = nullptr;
    QLabel* MainFactorSelectLabel = nullptr;
    QSpinBox* MainFactorSelectUD = nullptr;
    QLabel* MainFactorIDLabel = nullptr;
    QLabel* MainFactorSensitivityLabel = nullptr;
    QLabel* MainRangeSelectionLabel = nullptr;
    QComboBox* SelectedDeviceRangeSelectionCB = nullptr;

    // All Checked Devices panel
    QGroupBox* CheckedDevicesGB = nullptr;
    QPushButton* CheckedDevicesZeroButton = nullptr;
    QCheckBox* checked_devices_5V_bias_CB = nullptr;
    QLabel* label1 = nullptr;
    QComboBox* CheckedDevicesRangeSelectionCB = nullptr;

    // tab pages, in order
    QTabWidget* MainTabControl = nullptr;
    QWidget* FlashSetupTab = nullptr;
    QWidget* FlashCaptureTab = nullptr;
    QWidget* FlashProfileTab = nullptr;
    QWidget* RepeatingProfileSetupTab = nullptr;
    QWidget* RepeatingProfileTab = nullptr;

    // page "Flash Setup"
    QGroupBox* FlashSetupTriggerGB = nullptr;
    QRadioButton* FlashTriggerInButton = nullptr;
    QLabel* FlashTriggerInPrelayLabel = nullptr;
    QSpinBox* FlashTriggerInPrelayUD = nullptr;
    QLabel* FlashTriggerInPrelayUnitsLabel = nullptr;
    QLabel* FlashTriggerInSignalLabel = nullptr;
    QComboBox* FlashTriggerInPrelayCB = nullptr;
    QRadioButton* FlashTriggerOutButton = nullptr;
    QLabel* FlashTriggerOutDelayLabel = nullptr;
    QSpinBox* FlashTriggerOutDelayUD = nullptr;
    QLabel* FlashTriggerOutDelayUnitsLabel = nullptr;
    QLabel* FlashTriggerOutSignalLabel = nullptr;
    QComboBox* FlashTriggerOutDelayCB = nullptr;
    QRadioButton* FlashTriggerLightLevelButton = nullptr;
    QLabel* FlashLightLevelPrelayLabel = nullptr;
    QSpinBox* FlashTriggerLightLevelPrelayUD = nullptr;
    QLabel* FlashLightLevelPrelayUnitsLabel = nullptr;
    QLabel* FlashTriggerLightLevelLabel = nullptr;
    QLineEdit* FlashTriggerLightLevelTB = nullptr;
    QRadioButton* FlashTriggerManualButton = nullptr;
    QLabel* FlashTriggerTimeoutLabel = nullptr;
    QSpinBox* FlashTriggerTimeoutUD = nullptr;
    QLabel* FlashTriggerTimeoutUnitsLabel = nullptr;
    // The four trigger buttons: one group, whose exclusivity is lifted to leave none chosen.
    QButtonGroup* flash_trigger_buttons = nullptr;
    QGroupBox* FlashSetupIntTimeGB = nullptr;
    QLabel* FlashSetupIntTimeLabel = nullptr;
    QSpinBox* FlashIntegrationTimeUD = nullptr;
    QWidget* FlashSetupIntUnitsPanel = nullptr;
    QRadioButton* FlashIntegrationTimeMSButton = nullptr;
    QRadioButton* FlashIntegrationTimeSecButton = nullptr;
    QButtonGroup* flash_integration_units_buttons = nullptr;
    QGroupBox* FlashSignalSensitivityGB = nullptr;
    QPushButton* FlashSetupAutoSetButton = nullptr;
    QGroupBox* FlashDataCaptureOptionsGB = nullptr;
    QCheckBox* FlashSaveOnlyAboveMinCB = nullptr;

    // page "Flash Capture"
    QGroupBox* CaptureSelectedDeviceGB = nullptr;
    QPushButton* FlashCaptureButton = nullptr;
    QPushButton* FlashCaptureRepeatedButton = nullptr;
    QPushButton* FlashCaptureSaveToFileButton = nullptr;
    QCheckBox* FlashCaptureAutoFilenameCB = nullptr;
    QGroupBox* CaptureCheckedDevicesGB = nullptr;
    QPushButton* FlashCaptureAllButton = nullptr;
    QPushButton* FlashCaptureAllRepeatedButton = nullptr;
    QLabel* FlashCaptureErrorLabel = nullptr;
    QTableView* FlashResultsDGV = nullptr;
    TableModel* FlashResultsDGV_model = nullptr;

    // page "Flash Profile"
    QGroupBox* FlashProfileSelectedDeviceGB = nullptr;
    QPushButton* CapturePlusProfileSelectedButton = nullptr;
    QPushButton* FlashProfileSaveToFileButton = nullptr;
    QCheckBox* FlashProfileAutoFilenameCB = nullptr;
    QLabel* FlashProfileDataTableNoteLabel = nullptr;
    QGroupBox* FlashProfileCheckedDevicesGB = nullptr;
    QPushButton* CapturePlusProfileCheckedButton = nullptr;
    QLabel* FlashProfileErrorLabel = nullptr;
    QLabel* FlashProfileInfoLabel = nullptr;
    ChartWidget* FlashProfileChart = nullptr;
    QTableView* FlashProfileDGV = nullptr;
    TableModel* FlashProfileDGV_model = nullptr;

    // page "Repeating Profile Setup"
    QLabel* label2 = nullptr;
    QComboBox* getpeak_type_cb = nullptr;
    QLabel* label3 = nullptr;
    QSpinBox* getpeak_factor_ud = nullptr;
    QLabel* label4 = nullptr;
    QSpinBox* getpeak_timeout_secs_ud = nullptr;
    QLabel* label5 = nullptr;
    QSpinBox* getpeak_capture_count_ud = nullptr;
    QLabel* label6 = nullptr;
    QSpinBox* getpeak_capture_time_ms_ud = nullptr;
    QLabel* label10 = nullptr;
    QLabel* label8 = nullptr;
    QLabel* label9 = nullptr;

    // page "Repeating Profile"
    QGroupBox* groupBox2 = nullptr;
    QPushButton* getpeak_selected_button = nullptr;
    QPushButton* RepeatingProfileSaveToFileButton = nullptr;
    QCheckBox* RepeatingProfileAutoFilenameCB = nullptr;
    QLabel* label7 = nullptr;
    QLabel* getpeak_error_label = nullptr;
    ChartWidget* getpeak_chart_1 = nullptr;
    QPushButton* getpeak_high_light_button = nullptr;
    QPushButton* getpeak_med_light_button = nullptr;
    QPushButton* getpeak_low_light_button = nullptr;
    QLabel* getpeak_integral_label = nullptr;
    QLineEdit* getpeak_integral_tb = nullptr;
    QLabel* getpeak_num_peaks_label = nullptr;
    QLineEdit* getpeaks_num_peaks_tb = nullptr;
    QLabel* getpeaks_frequency_label = nullptr;
    QLineEdit* getpeaks_frequency_tb = nullptr;
    QTableView* getpeak_dgv = nullptr;
    TableModel* getpeak_dgv_model = nullptr;

    // ---- device panel actions (app/form1_panel_actions.cpp) ----
    void DeviceTreeView_AfterSelect(QTreeWidgetItem* node); // node is never null
    void DeviceTreeView_AfterCheck(QTreeWidgetItem* node);
    void capture_checked_device_list();
    // The meter id a tree node stands for, kept in the node itself: its text is for showing only.
    static std::string tree_node_meter_id(const QTreeWidgetItem* node);
    static void set_tree_node_meter_id(QTreeWidgetItem* node, const std::string& id);
    void display_cal_factor_info();
    void update_bias_checkbox();
    void MainDataDisplayButton_Click();
    void MainMoreSigFigButton_Click();
    void MainLessSigFigButton_Click();
    void MainZeroButton_Click();
    void MainZeroAllButton_Click();
    void SelectedDeviceRangeSelectionCB_SelectedIndexChanged(int index);
    void CheckedDevicesRangeSelectionCB_SelectedIndexChanged(int index);
    void MainFactorSelectUD_ValueChanged(int value);
    void selected_device_5V_bias_CB_CheckedChanged(bool checked);
    void checked_devices_5V_bias_CB_CheckedChanged(bool checked);
    void DeviceTreeTSMSetFriendlyName_Click();
    void DeviceTreeTSMClearFriendlyName_Click();
    void FriendlyNameStoreButton_Click();
    void FriendlyNameCancelButton_Click();
    void selectedDeviceToolStripMenuItem_Click();  // Erase Data: selected
    void checkedDevicesToolStripMenuItem_Click();  // Erase Data: checked
    void allDevicesToolStripMenuItem1_Click();     // Erase Data: all
    void selectedDeviceToolStripMenuItem1_Click(); // Clear Zero Levels: selected
    void checkedDevicesToolStripMenuItem1_Click(); // Clear Zero Levels: checked
    void allDevicesToolStripMenuItem_Click();      // Clear Zero Levels: all
    void aboutToolStripMenuItem_Click();
    void FlashHelpToolStripMenuItem_Click();

    // ---- settings file (app/form1_settings.cpp) ----
    int32_t read_software_configuration();
    // Applies one line of the file (UTF-8, without its line end); false when the reading ends there.
    bool interpret_configuration_line(const std::string& line);
    int32_t write_software_configuration();
    void restore_default_configuration();
    void saveFlashSetupAndRangeSelectionToolStripMenuItem_Click();
    void restoreDefaultsToolStripMenuItem_Click();

    // ---- flash capture (workflows/form1_flash_capture.cpp) ----
    // The live-reading pause that opens every flash capture. Only the benchmark shortens it, to time
    // the capture's own work over many cycles.
    int flash_capture_pause_ms = 500;
    // 0 after a good capture (silent: the peak percent of range, truncated), else the failure's code.
    int32_t capture_selected_device(bool save_to_flash, bool silent);
    int32_t capture_checked_devices(bool save_to_flash);
    void auto_range_next_capture(double perc_of_range, const std::string& device_id);
    void FlashCaptureButton_Click();
    void FlashCaptureAllButton_Click();

    // ---- repeated capture and recording (workflows/form1_repeat_recording.cpp) ----
    void FlashCaptureRepeatedButton_Click();
    void FlashCaptureAllRepeatedButton_Click();
    void FlashCaptureSaveToFileButton_Click();
    void check_for_recording();

    // ---- flash profile (workflows/form1_flash_profile.cpp) ----
    void CapturePlusProfileSelectedButton_Click();
    void CapturePlusProfileCheckedButton_Click();
    void FlashProfileSaveToFileButton_Click();

    // ---- range auto-set (workflows/form1_auto_set.cpp) ----
    void FlashSetupAutoSetButton_Click();
    // 0 set, -1 declined, -2 ended by a capture failure, -3 ladder exhausted.
    int32_t set_range_based_on_flash_signal();

    // ---- repeating profile (repeating_profile/form1_repeating_profile.cpp) ----
    double getpeak_multiplier();
    void getpeak_selected_button_Click();
    void getpeak_high_light_button_Click();
    void getpeak_med_light_button_Click();
    void getpeak_low_light_button_Click();
    void RepeatingProfileSaveToFileButton_Click();

    // ---- live trend page and flash statistics (live_trend/form1_live_trend.cpp) ----
    // page "Live Trend", after the five pages
    QWidget* LiveTrendTab = nullptr;
    QLabel* LiveTrendWindowLabel = nullptr;
    QComboBox* LiveTrendWindowCB = nullptr;
    QCheckBox* LiveTrendLogScaleCB = nullptr;
    QPushButton* LiveTrendRecordButton = nullptr;
    QCheckBox* LiveTrendAutoFilenameCB = nullptr;
    ChartWidget* LiveTrendChart = nullptr;
    QGroupBox* LiveTrendStatisticsGB = nullptr;
    QLabel* LiveTrendCountLabel = nullptr;
    QLineEdit* LiveTrendCountTB = nullptr;
    QLabel* LiveTrendMinimumLabel = nullptr;
    QLineEdit* LiveTrendMinimumTB = nullptr;
    QLabel* LiveTrendMaximumLabel = nullptr;
    QLineEdit* LiveTrendMaximumTB = nullptr;
    QLabel* LiveTrendMeanLabel = nullptr;
    QLineEdit* LiveTrendMeanTB = nullptr;
    QLabel* LiveTrendStdDevLabel = nullptr;
    QLineEdit* LiveTrendStdDevTB = nullptr;
    QPushButton* LiveTrendResetButton = nullptr;
    // under FlashResultsDGV on the Flash Capture page
    QLabel* FlashStatisticsLabel = nullptr;
    QPushButton* FlashStatisticsResetButton = nullptr;
    QTableView* FlashStatisticsDGV = nullptr;
    TableModel* FlashStatisticsDGV_model = nullptr;

    live_trend pr_live_trend;
    bool pr_live_recording = false;
    recording_file pr_live_readings_file; // open while pr_live_recording is set
    flash_statistics pr_flash_statistics;
    // The trend's clock; only tests replace it, to let minutes pass between two readings.
    std::function<std::chrono::steady_clock::time_point()> live_trend_clock = std::chrono::steady_clock::now;

    // Called by the live loop's completion step with each cycle's display decision: a point or a gap
    // of the trend, its statistics, and a line of the live-readings file for every reading shown.
    void live_trend_add_reading(const live_display_choice& choice);
    // Called by the flash captures once per finished results row (never for a silent capture).
    void flash_statistics_add(const meter_capture& capture);
    void LiveTrendWindowCB_SelectedIndexChanged(int index);
    void LiveTrendLogScaleCB_CheckedChanged(bool checked);
    void LiveTrendResetButton_Click();
    void LiveTrendRecordButton_Click();
    void FlashStatisticsResetButton_Click();
    void build_live_trend_controls();   // called by build_controls
    void connect_live_trend_handlers(); // called by connect_handlers
    // Ends the live-readings recording (caption, flag, file), saying why when `failure` is given.
    void end_live_recording(const std::optional<std::string>& failure);
    // Axes, statistics texts and, while the page is in front, a repaint of the chart.
    void show_live_trend();
    QTimer* live_readings_sync_timer = nullptr;
    std::string live_trend_meter; // the meter and the reading the trend holds
    int32_t live_trend_task = 0;
    std::chrono::steady_clock::time_point live_trend_origin{};

protected:
    void showEvent(QShowEvent* event) override;
    // Closes the recording file, whichever way the window ends.
    void closeEvent(QCloseEvent* event) override;

private:
    void build_controls();   // app/form1_layout.cpp: the frame, then each page
    void connect_handlers(); // app/form1_layout.cpp
    // Each tab page is built beside its workflow, in the order of the tabs:
    // workflows/form1_flash_setup_page.cpp, form1_flash_capture_page.cpp, form1_flash_profile_page.cpp
    void build_flash_setup_page(const page_layout::layout_units& u);
    void build_flash_capture_page(const page_layout::layout_units& u);
    void build_flash_profile_page(const page_layout::layout_units& u);
    // repeating_profile/form1_repeating_profile_pages.cpp
    void build_repeating_profile_setup_page(const page_layout::layout_units& u);
    void build_repeating_profile_page(const page_layout::layout_units& u);
    // Each workflow connects the buttons of its own page, in its own file.
    void connect_flash_capture_handlers();     // workflows/form1_flash_capture.cpp
    void connect_repeat_recording_handlers();  // workflows/form1_repeat_recording.cpp
    void connect_flash_profile_handlers();     // workflows/form1_flash_profile.cpp
    void connect_auto_set_handlers();          // workflows/form1_auto_set.cpp
    void connect_repeating_profile_handlers(); // repeating_profile/form1_repeating_profile.cpp
    // Lets the chart save its pictures through the window's dialogs, offered under the page's
    // automatic result name "<stem> dd-MMM-yyyy HHmmss" in the Reports folder.
    // workflows/form1_chart_pictures.cpp
    void name_chart_pictures(ChartWidget& chart, std::string_view result_stem);
    void show_device_tree_context_menu(const QPoint& pos);
    void start_reading_step();
    // Each tick of the reading-age timer: shows or hides MainDataStaleLabel.
    void show_reading_age();
    int64_t last_reading_ms_ = 0; // steady clock: the last reading shown, or the end of a pause
    void after_display_wait();
    // Where the repeated flash capture runs once per cycle of the live loop (repeated capture of the
    // selected or of the checked meters). Nothing to do while both repeated-capture flags are false.
    void live_loop_repeat_step();

    std::unique_ptr<dialogs> dialogs_;
    std::unique_ptr<progress_display> message_panel_progress_;
    bool start_up_requested_ = false;
    std::vector<std::string> lost_shown_; // meter ids the tree shows as lost

public:
    // ---- lost meters and rescan (app/form1_reconnect.cpp) ----
    // `brellan --reconnect`: the option is on for this run; the remembered choice is not changed.
    bool reconnect_for_this_run = false;
    // The remembered choice of "Reconnect Lost Meters" (QSettings, key reconnect/lost_meters).
    static bool remembered_reconnect_choice();
    void reconnectLostMetersToolStripMenuItem_Toggled(bool on);
    void rescanForMetersToolStripMenuItem_Click();
    // Rescan is refused while a repeated capture, a recording or a repeating-profile run is on.
    bool rescan_allowed() const;
    // The tree and the message panel follow the link's lost meters; true when the selected meter is
    // lost (the completion step then shows "Lost").
    bool show_lost_meters();
    bool repeating_profile_run_in_progress() const; // repeating_profile/form1_repeating_profile.cpp

    // ---- station feed (app/form1_feed.cpp) ----
    // `brellan --mqtt URL [--mqtt-prefix P]`: publish for this run with the remembered user name, CA
    // file, QoS and password, whatever "Publish" says; the remembered settings are not changed.
    std::string mqtt_url_for_this_run;
    std::string mqtt_prefix_for_this_run;
    std::unique_ptr<FeedController> feed_controller;
    // Starts the feed as the preferences (or the options of this run) say, or stops it.
    void start_feed_from_preferences();
    void publishToMqttBrokerToolStripMenuItem_Click();
    bool feed_on() const;
    // Appends a message for the meter's topic (by its serial number); only enqueues.
    void publish_to_feed(const std::string& meter_id, feed::meter_topic_kind kind, std::string payload);
};

// Range Selection list of both range boxes, index 0 to 12.
const QStringList& range_selection_items();

} // namespace Brellan
