// A main window started against in-process simulated meters, in a private documents folder, with
// the fake dialogs installed and start-up finished: what the tests of the device panels and of the
// settings file share. Commands are read back per meter, without the live loop's readings.
#pragma once

#include "app/form1.h"
#include "fake_dialogs.h"
#include "tests/support/meter_fixture.h"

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
        : meters_(serial, wireless, "TVR/"), devices_("brellan-devices") {
        if (settings) {
            meters_.write_inventory_file("Flash Config.txt", *settings);
        }
        window_ = std::make_unique<Form1>();
        auto fake = std::make_unique<fake_dialogs>();
        dialogs_ = fake.get();
        window_->set_dialogs(std::move(fake));
        window_->on_meter_link_created = [this](zorvik_interface& link) {
            link.set_documents_folder(meters_.documents());
            link.set_device_directory(devices_.path());
        };
        window_->show();
        // Start-up's last steps: the live loop shows current, the message panel goes away.
        started_ = QTest::qWaitFor(
            [this] {
                return window_->pr_BackgroundWorkerTask == 3 && !window_->DefaultMessagePanel->isVisible();
            },
            30000);
    }

    ~started_window() {
        window_.reset(); // the live loop stops before the meters go
    }

    bool started() const { return started_ && window_->pr_rootSubDir == "TVR/"; }
    // What start-up showed and sent, for the message of a failed start.
    std::string describe() {
        std::string text = "messages:";
        for (const QString& m : dialogs_->messages) {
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
    Form1& w() { return *window_; }
    fake_dialogs& dialogs() { return *dialogs_; }
    zsim::simulator& sim() { return meters_.sim(); }
    test_support::meter_fixture& meters() { return meters_; }
    zorvik_interface& link() { return *window_->pr_zorvik; }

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
    test_support::meter_fixture meters_;
    test_support::temp_folder devices_;
    std::unique_ptr<Form1> window_;
    fake_dialogs* dialogs_ = nullptr;
    bool started_ = false;
};

using commands = std::vector<std::string>;

} // namespace Brellan::testing
