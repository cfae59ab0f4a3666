// The main window. One class whose members are defined across app/ (start-up, live loop, layout,
// device panel actions, settings file), workflows/ and repeating_profile/, one .cpp per area.
#pragma once

#include "meter_link/zorvik_interface.h"

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Brellan {

class dialogs;

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // ---- window state ----
    std::string pr_rootSubDir;                       // "TVR/" or "Morvell/"
    std::unique_ptr<zorvik_interface> pr_zorvik;
    std::optional<std::vector<std::string>> pr_zorvik_id;
    std::string pr_selected_device;
    std::optional<std::vector<std::string>> pr_checked_devices;
    std::atomic<bool> pr_doBackgroundWorker{false};  // read by the worker at the start of each step
    int32_t pr_BackgroundWorkerTask = 0;             // 3 current, 6 light level
    std::atomic<double> pr_current{0};
    std::atomic<double> pr_light_level{0};
    int32_t pr_sig_figs = 0;
    bool pr_devices_initialized = false;
    bool repeated_selected_device_capture = false;
    bool repeated_checked_devices_capture = false;
    bool pr_recording = false;
    bool pr_auto_range = true;
    bool pr_ignore_change = false;
    int32_t pr_getpeaks_res_num = 0;

    // ---- start-up and live loop (app/form1_startup.cpp) ----

    // ---- controls (app/form1_layout.cpp) ----

    // ---- device panel actions (app/form1_panel_actions.cpp) ----

    // ---- settings file (app/form1_settings.cpp) ----
};

} // namespace Brellan
