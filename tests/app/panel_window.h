// A main window (window_fixture.h) with start-up finished: what the tests of the device panels and
// of the settings file share. Commands are read back per meter, without the live loop's readings.
#pragma once

#include "app/form1.h"
#include "window_fixture.h"

#include <QFrame>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Brellan::testing {

class started_window {
public:
    // Starts the window as the program does and waits until start-up has finished and the live
    // loop runs. `settings` is written as "Flash Config.txt" first when given.
    started_window(const std::vector<zsim::meter_config>& serial,
                   const std::vector<zsim::meter_config>& wireless,
                   const std::optional<std::string>& settings = std::nullopt)
        : t_(serial, wireless) {
        if (settings) {
            t_.meters.write_inventory_file("Flash Config.txt", *settings);
        }
        t_.window->show();
        // Start-up's last steps: the live loop shows current, the message panel goes away.
        started_ = QTest::qWaitFor(
            [this] { return w().pr_BackgroundWorkerTask == 3 && !w().DefaultMessagePanel->isVisible(); },
            30000);
    }

    bool started() const { return started_ && t_.window->pr_rootSubDir == "TVR/"; }
    // What start-up showed and sent, for the message of a failed start.
    std::string describe() {
        std::string text = "messages:";
        for (const QString& m : dialogs().messages) {
            text += " [" + m.toStdString() + "]";
        }
        for (int i = 0; i < sim().meter_count(); ++i) {
            text += "\nmeter " + std::to_string(i) + ":";
            for (const std::string& c : sim().received_commands(i)) {
                text += " [" + c + "]";
            }
        }
        return text;
    }
    Form1& w() { return *t_.window; }
    fake_dialogs& dialogs() { return *t_.dialogs; }
    zsim::simulator& sim() { return t_.meters.sim(); }
    test_support::meter_fixture& meters() { return t_.meters; }
    zorvik_interface& link() { return *t_.window->pr_zorvik; }

    // What meter `index` received since the last call, without the live loop's readings.
    std::vector<std::string> commands(int index) {
        std::vector<std::string> all = sim().received_commands(index);
        sim().clear_received_commands(index);
        std::erase_if(all, [](const std::string& c) { return c == "gc" || c == "getirradiance"; });
        return all;
    }
    void forget_commands() {
        for (int i = 0; i < sim().meter_count(); ++i) {
            sim().clear_received_commands(i);
        }
    }

private:
    window_under_test t_;
    bool started_ = false;
};

using commands = std::vector<std::string>;

} // namespace Brellan::testing
