// The "Flash Setup" page: the trigger of a flash capture, the integration time, the auto-set of the
// fixed range and the on-device capture option. Nothing here has a change handler; the capture,
// profile and auto-set workflows read these controls when they run.
#include "app/form1.h"
#include "app/form1_page_layout.h"
#include "workflows/flash_capture_decisions.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace Brellan {

using namespace page_layout;

// Puts the trigger group on the left and a column of three smaller groups on the right. The
// widgets themselves hold the settings, so the start values given here are what a capture uses
// until the user changes them.
void Form1::build_flash_setup_page(const layout_units& u) {
    const scaler& s = u.s;
    NEW(FlashSetupTab, MainTabControl);
    QWidget* content = scrolling_content(FlashSetupTab);
    auto* page = new QHBoxLayout(content);
    page->setContentsMargins(s.x(18), s.y(19), s.x(6), s.y(6));
    page->setSpacing(s.x(6));

    NEW(FlashSetupTriggerGB, content);
    FlashSetupTriggerGB->setTitle(QStringLiteral("Flash Capture Trigger"));
    FlashSetupTriggerGB->setFixedSize(s.size(433, 317));
    auto* g = new QGridLayout(FlashSetupTriggerGB);
    // Column 0 is the indent: a radio button starts in it, while the label of a value row starts
    // in column 1 and so stands 16 units further in, under its trigger.
    g->setColumnMinimumWidth(0, s.x(16));
    // Column 4 stays empty and takes the spare width, which keeps labels, inputs and units close
    // together.
    g->setColumnStretch(4, 1);
    // Both helpers below place their widgets on this row and then advance it, so the order of
    // their calls is the order on the page. The triggers land on rows 0, 3, 6 and 9, with their
    // value rows between them and the timeout on row 10.
    int row = 0;
    auto radio_row = [&](QRadioButton* b, const QString& text) {
        b->setText(text);
        g->addWidget(b, row++, 0, 1, 4);
    };
    // Adds one row of label, input and unit in columns 1 to 3. With a null units label column 3
    // stays empty and units_text is not read, which is why such callers pass {}.
    auto value_row = [&](QLabel* label, const QString& text, QWidget* input, QLabel* units,
                         const QString& units_text) {
        plain_label(label, text);
        name_by_label(label, input);
        g->addWidget(label, row, 1);
        g->addWidget(input, row, 2);
        if (units != nullptr) {
            plain_label(units, units_text);
            g->addWidget(units, row, 3);
        }
        ++row;
    };
    radio_row(NEW(FlashTriggerInButton, FlashSetupTriggerGB), QStringLiteral("Trigger In"));
    set_spin(NEW(FlashTriggerInPrelayUD, FlashSetupTriggerGB), 0, 20, 0);
    value_row(NEW(FlashTriggerInPrelayLabel, FlashSetupTriggerGB),
              QStringLiteral("\"Prelay\" (sample time ahead of trigger)"), FlashTriggerInPrelayUD,
              NEW(FlashTriggerInPrelayUnitsLabel, FlashSetupTriggerGB), QStringLiteral("ms"));
    // Holds the signal edge, not the prelay its name suggests. The texts come from the capture
    // decisions header, so the page keeps no second copy of them that could drift apart; their
    // order sets the index of each item.
    make_drop_down(
        NEW(FlashTriggerInPrelayCB, FlashSetupTriggerGB),
        {QString::fromLatin1(trigger_in_edge_items[0]), QString::fromLatin1(trigger_in_edge_items[1])});
    value_row(NEW(FlashTriggerInSignalLabel, FlashSetupTriggerGB), QStringLiteral("Signal Transition"),
              FlashTriggerInPrelayCB, nullptr, {});
    radio_row(NEW(FlashTriggerOutButton, FlashSetupTriggerGB), QStringLiteral("Trigger Out"));
    set_spin(NEW(FlashTriggerOutDelayUD, FlashSetupTriggerGB), 0, 20, 0);
    value_row(NEW(FlashTriggerOutDelayLabel, FlashSetupTriggerGB),
              QStringLiteral("Delay (after trigger, before sampling)"), FlashTriggerOutDelayUD,
              NEW(FlashTriggerOutDelayUnitsLabel, FlashSetupTriggerGB), QStringLiteral("ms"));
    // Again the edge and not the delay, with its own pair of texts for the outgoing trigger.
    make_drop_down(
        NEW(FlashTriggerOutDelayCB, FlashSetupTriggerGB),
        {QString::fromLatin1(trigger_out_edge_items[0]), QString::fromLatin1(trigger_out_edge_items[1])});
    value_row(NEW(FlashTriggerOutSignalLabel, FlashSetupTriggerGB), QStringLiteral("Signal Transition"),
              FlashTriggerOutDelayCB, nullptr, {});
    radio_row(NEW(FlashTriggerLightLevelButton, FlashSetupTriggerGB), QStringLiteral("Light Level"));
    set_spin(NEW(FlashTriggerLightLevelPrelayUD, FlashSetupTriggerGB), 0, 20, 0);
    value_row(NEW(FlashLightLevelPrelayLabel, FlashSetupTriggerGB),
              QStringLiteral("\"Prelay\" (sample time ahead of trigger)"), FlashTriggerLightLevelPrelayUD,
              NEW(FlashLightLevelPrelayUnitsLabel, FlashSetupTriggerGB), QStringLiteral("ms"));
    NEW(FlashTriggerLightLevelTB, FlashSetupTriggerGB);
    value_row(NEW(FlashTriggerLightLevelLabel, FlashSetupTriggerGB), QStringLiteral("Minimum Light Level"),
              FlashTriggerLightLevelTB, nullptr, {});
    radio_row(NEW(FlashTriggerManualButton, FlashSetupTriggerGB), QStringLiteral("Manual"));
    set_spin(NEW(FlashTriggerTimeoutUD, FlashSetupTriggerGB), 1, 300, 2);
    value_row(NEW(FlashTriggerTimeoutLabel, FlashSetupTriggerGB), QStringLiteral("Trigger Timeout"),
              FlashTriggerTimeoutUD, NEW(FlashTriggerTimeoutUnitsLabel, FlashSetupTriggerGB),
              QStringLiteral("secs"));
    // Gives the four triggers one object to ask for the checked button. They are added without
    // ids, so Qt numbers them itself from -2 downwards: Trigger In is -2 and Manual is -5. Adding
    // a button in between or reordering the list shifts these ids.
    flash_trigger_buttons = new QButtonGroup(this);
    flash_trigger_buttons->setObjectName(QStringLiteral("flash_trigger_buttons"));
    for (QRadioButton* b : {FlashTriggerInButton, FlashTriggerOutButton, FlashTriggerLightLevelButton,
                            FlashTriggerManualButton}) {
        flash_trigger_buttons->addButton(b);
    }
    // The group is exclusive, so once one button is checked a click can only move the choice, not
    // clear it. Without this line no trigger would be chosen at the start.
    FlashTriggerManualButton->setChecked(true);
    // The group has a fixed size; without AlignTop it would be centred vertically in a taller
    // page.
    page->addWidget(FlashSetupTriggerGB, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    // The three groups need 101 + 6 + 99 + 6 + 69 = 281 units of height, less than the 317 of the
    // trigger group beside them.
    column->setSpacing(s.y(6));
    NEW(FlashSetupIntTimeGB, content);
    FlashSetupIntTimeGB->setTitle(QStringLiteral("Integration Time"));
    FlashSetupIntTimeGB->setFixedSize(s.size(235, 101));
    {
        auto* v = new QGridLayout(FlashSetupIntTimeGB);
        NEW(FlashSetupIntTimeLabel, FlashSetupIntTimeGB);
        plain_label(FlashSetupIntTimeLabel, QStringLiteral("Integration Time"));
        NEW(FlashIntegrationTimeUD, FlashSetupIntTimeGB);
        // The number has a meaning only together with the unit buttons below. Switching the unit
        // does not convert it: the initial 80 stands for 80 ms, and for 80 s after a change to
        // Seconds.
        set_spin(FlashIntegrationTimeUD, 1, 40000, 80);
        name_by_label(FlashSetupIntTimeLabel, FlashIntegrationTimeUD);
        NEW(FlashSetupIntUnitsPanel, FlashSetupIntTimeGB);
        auto* units = new QHBoxLayout(FlashSetupIntUnitsPanel);
        units->setContentsMargins(0, 0, 0, 0);
        NEW(FlashIntegrationTimeMSButton, FlashSetupIntUnitsPanel);
        FlashIntegrationTimeMSButton->setText(QStringLiteral("Milliseconds"));
        NEW(FlashIntegrationTimeSecButton, FlashSetupIntUnitsPanel);
        FlashIntegrationTimeSecButton->setText(QStringLiteral("Seconds"));
        units->addWidget(FlashIntegrationTimeMSButton);
        units->addWidget(FlashIntegrationTimeSecButton);
        // A group of its own keeps the choice of unit independent of the choice of trigger.
        flash_integration_units_buttons = new QButtonGroup(this);
        flash_integration_units_buttons->setObjectName(QStringLiteral("flash_integration_units_buttons"));
        flash_integration_units_buttons->addButton(FlashIntegrationTimeMSButton);
        flash_integration_units_buttons->addButton(FlashIntegrationTimeSecButton);
        FlashIntegrationTimeMSButton->setChecked(true);
        v->addWidget(FlashSetupIntTimeLabel, 0, 0);
        v->addWidget(FlashIntegrationTimeUD, 0, 1);
        // Row 1, across both columns, so that the two unit buttons fit side by side under the
        // label and the number.
        v->addWidget(FlashSetupIntUnitsPanel, 1, 0, 1, 2);
    }
    NEW(FlashSignalSensitivityGB, content);
    FlashSignalSensitivityGB->setTitle(QStringLiteral("Range and Sensitivity Settings"));
    FlashSignalSensitivityGB->setFixedSize(s.size(235, 99));
    {
        auto* v = new QVBoxLayout(FlashSignalSensitivityGB);
        NEW(FlashSetupAutoSetButton, FlashSignalSensitivityGB);
        // The line break is written into the caption because a QPushButton does not wrap its text.
        FlashSetupAutoSetButton->setText(
            QStringLiteral("Auto-Set Fixed Range Selection\r\n(based on Selected Device)"));
        FlashSetupAutoSetButton->setFixedSize(s.size(202, 46));
        v->addWidget(FlashSetupAutoSetButton, 0, Qt::AlignCenter);
    }
    NEW(FlashDataCaptureOptionsGB, content);
    FlashDataCaptureOptionsGB->setTitle(QStringLiteral("On-Device Data Capture During Profile"));
    FlashDataCaptureOptionsGB->setFixedSize(s.size(235, 69));
    {
        auto* v = new QVBoxLayout(FlashDataCaptureOptionsGB);
        NEW(FlashSaveOnlyAboveMinCB, FlashDataCaptureOptionsGB);
        // The level meant is the Minimum Light Level box of the trigger group. Points left out
        // this way are what the information band of the Flash Profile page warns about.
        FlashSaveOnlyAboveMinCB->setText(QStringLiteral("Only Save Above Minimum Light Level"));
        v->addWidget(FlashSaveOnlyAboveMinCB);
    }
    column->addWidget(FlashSetupIntTimeGB);
    column->addWidget(FlashSignalSensitivityGB);
    column->addWidget(FlashDataCaptureOptionsGB);
    column->addStretch();
    page->addLayout(column);
    page->addStretch();
    MainTabControl->addTab(FlashSetupTab, QStringLiteral("Flash Setup"));
}

} // namespace Brellan
