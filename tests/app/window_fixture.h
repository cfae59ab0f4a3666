// A main window against simulated meters, as the tests need it: the meters of a meter_fixture in a
// private documents folder, an empty device directory (no real serial device is ever looked at), and
// fake dialogs that record every message. Start-up runs when the window is shown.
#pragma once

#include "app/form1.h"
#include "fake_dialogs.h"
#include "tests/support/meter_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <memory>
#include <vector>

namespace Brellan::testing {

inline const QString initial_display_text = QStringLiteral("Initializing...");

class window_under_test {
public:
    window_under_test(const std::vector<zsim::meter_config>& serial,
                      const std::vector<zsim::meter_config>& wireless)
        : meters(serial, wireless, "TVR/"), window(std::make_unique<Form1>()) {
        auto fake = std::make_unique<fake_dialogs>();
        dialogs = fake.get();
        window->set_dialogs(std::move(fake));
        window->on_meter_link_created = [this](zorvik_interface& link) {
            link.set_documents_folder(meters.documents());
            link.set_device_directory(no_devices.path());
        };
    }
    window_under_test(int serial, int wireless)
        : window_under_test(default_configs(0, serial), default_configs(serial, wireless)) {}

    // Shows the window and waits until start-up has put the first live reading on screen.
    bool start_and_wait_for_first_reading(int timeout_ms = 20000) {
        window->show();
        return QTest::qWaitFor([this] { return window->MainDataDisplayTB->text() != initial_display_text; },
                               timeout_ms);
    }

    // Waits until the live loop has displayed `cycles` more readings of the selected meter, counted
    // by the meter's own light-level commands ("getirradiance") (the second reading of each cycle).
    bool wait_for_cycles(int meter, int cycles, int timeout_ms = 10000) {
        const auto count = [this, meter] {
            int n = 0;
            for (const auto& c : meters.sim().received_commands(meter)) {
                n += c == "getirradiance" ? 1 : 0;
            }
            return n;
        };
        const int target = count() + cycles;
        return QTest::qWaitFor([&] { return count() >= target; }, timeout_ms);
    }

    static std::vector<zsim::meter_config> default_configs(int first, int n) {
        std::vector<zsim::meter_config> configs;
        for (int k = first; k < first + n; ++k) {
            configs.push_back(test_support::default_meter_config(k));
        }
        return configs;
    }

    test_support::meter_fixture meters;
    test_support::temp_folder no_devices{"brellan-no-devices"};
    fake_dialogs* dialogs = nullptr;
    std::unique_ptr<Form1> window;
};

} // namespace Brellan::testing
