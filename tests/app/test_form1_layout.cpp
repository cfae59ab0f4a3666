// The main window as built: the controls other parts address by name, their initial states, the two
// edge lists in opposite orders, the drop-down lists that typed text does not change, the anchoring on
// resize, the accessible names and the keyboard path through the window.
#include "app/chart_widget.h"
#include "app/form1.h"
#include "app/table_model.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using Brellan::Form1;

// Asks Qt's accessibility layer for the name an assistive tool would read out, which may come from
// a buddy label and not only from the accessibleName property. A widget without an interface and
// one without a name both give an empty string, so a caller's isEmpty() check covers both. Qt
// keeps the interface in its own cache: it is not deleted here.
QString accessible_name(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a == nullptr ? QString() : a->text(QAccessible::Name);
}

// Looks every name up as an object name. A control renamed in the window has to be renamed in this
// list too.
TEST(Form1Layout, EveryNamedControlExists) {
    Form1 w;
    const char* const names[] = {
        "menuStrip1",
        "fileToolStripMenuItem",
        "aboutToolStripMenuItem",
        "clearAllZeroLevelsToolStripMenuItem",
        "selectedDeviceToolStripMenuItem1",
        "checkedDevicesToolStripMenuItem1",
        "allDevicesToolStripMenuItem",
        "eraseToolStripMenuItem",
        "selectedDeviceToolStripMenuItem",
        "checkedDevicesToolStripMenuItem",
        "allDevicesToolStripMenuItem1",
        "saveFlashSetupAndRangeSelectionToolStripMenuItem",
        "restoreDefaultsToolStripMenuItem",
        "exitToolStripMenuItem",
        "HelpToolStripMenuItem1",
        "FlashHelpToolStripMenuItem",
        "splitContainer1",
        "FriendlyNameGB",
        "FriendlyNameTB",
        "FriendlyNameStoreButton",
        "FriendlyNameCancelButton",
        "DeviceTreeView",
        "DeviceTreeContextMenu",
        "DeviceTreeTSMSetFriendlyName",
        "DeviceTreeTSMClearFriendlyName",
        "DefaultMessagePanel",
        "DefaultLabel",
        "DefaultProgressBar",
        "SelectedDeviceGB",
        "MainDataDisplayLabel",
        "MainDataDisplayTB",
        "MainMoreSigFigButton",
        "MainLessSigFigButton",
        "MainZeroButton",
        "selected_device_5V_bias_CB",
        "MainDataDisplayButton",
        "MainFactorSelectLabel",
        "MainFactorSelectUD",
        "MainFactorIDLabel",
        "MainFactorSensitivityLabel",
        "MainRangeSelectionLabel",
        "SelectedDeviceRangeSelectionCB",
        "CheckedDevicesGB",
        "CheckedDevicesZeroButton",
        "checked_devices_5V_bias_CB",
        "label1",
        "CheckedDevicesRangeSelectionCB",
        "MainTabControl",
        "FlashSetupTab",
        "FlashCaptureTab",
        "FlashProfileTab",
        "RepeatingProfileSetupTab",
        "RepeatingProfileTab",
        "FlashSetupTriggerGB",
        "FlashTriggerInButton",
        "FlashTriggerInPrelayLabel",
        "FlashTriggerInPrelayUD",
        "FlashTriggerInPrelayUnitsLabel",
        "FlashTriggerInSignalLabel",
        "FlashTriggerInPrelayCB",
        "FlashTriggerOutButton",
        "FlashTriggerOutDelayLabel",
        "FlashTriggerOutDelayUD",
        "FlashTriggerOutDelayUnitsLabel",
        "FlashTriggerOutSignalLabel",
        "FlashTriggerOutDelayCB",
        "FlashTriggerLightLevelButton",
        "FlashLightLevelPrelayLabel",
        "FlashTriggerLightLevelPrelayUD",
        "FlashLightLevelPrelayUnitsLabel",
        "FlashTriggerLightLevelLabel",
        "FlashTriggerLightLevelTB",
        "FlashTriggerManualButton",
        "FlashTriggerTimeoutLabel",
        "FlashTriggerTimeoutUD",
        "FlashTriggerTimeoutUnitsLabel",
        "FlashSetupIntTimeGB",
        "FlashSetupIntTimeLabel",
        "FlashIntegrationTimeUD",
        "FlashSetupIntUnitsPanel",
        "FlashIntegrationTimeMSButton",
        "FlashIntegrationTimeSecButton",
        "FlashSignalSensitivityGB",
        "FlashSetupAutoSetButton",
        "FlashDataCaptureOptionsGB",
        "FlashSaveOnlyAboveMinCB",
        "CaptureSelectedDeviceGB",
        "FlashCaptureButton",
        "FlashCaptureRepeatedButton",
        "FlashCaptureSaveToFileButton",
        "FlashCaptureAutoFilenameCB",
        "CaptureCheckedDevicesGB",
        "FlashCaptureAllButton",
        "FlashCaptureAllRepeatedButton",
        "FlashCaptureErrorLabel",
        "FlashResultsDGV",
        "FlashProfileSelectedDeviceGB",
        "CapturePlusProfileSelectedButton",
        "FlashProfileSaveToFileButton",
        "FlashProfileAutoFilenameCB",
        "FlashProfileDataTableNoteLabel",
        "FlashProfileCheckedDevicesGB",
        "CapturePlusProfileCheckedButton",
        "FlashProfileErrorLabel",
        "FlashProfileInfoLabel",
        "FlashProfileChart",
        "FlashProfileDGV",
        "label2",
        "getpeak_type_cb",
        "label3",
        "getpeak_factor_ud",
        "label4",
        "getpeak_timeout_secs_ud",
        "label5",
        "getpeak_capture_count_ud",
        "label6",
        "getpeak_capture_time_ms_ud",
        "label10",
        "label8",
        "label9",
        "groupBox2",
        "getpeak_selected_button",
        "RepeatingProfileSaveToFileButton",
        "RepeatingProfileAutoFilenameCB",
        "label7",
        "getpeak_error_label",
        "getpeak_chart_1",
        "getpeak_high_light_button",
        "getpeak_med_light_button",
        "getpeak_low_light_button",
        "getpeak_integral_label",
        "getpeak_integral_tb",
        "getpeak_num_peaks_label",
        "getpeaks_num_peaks_tb",
        "getpeaks_frequency_label",
        "getpeaks_frequency_tb",
        "getpeak_dgv",
    };
    for (const char* name : names) {
        // The search covers all descendants and asks for QObject, so an action, which is not a
        // widget, would be found as well. Exactly one match is wanted: a misspelt name gives 0 and
        // a name used twice gives 2, where findChild would return one of the two and hide the
        // clash.
        const auto found = w.findChildren<QObject*>(QLatin1String(name));
        EXPECT_EQ(found.size(), 1) << name;
    }
}

// The window is constructed but never shown, so these are the values that construction alone
// leaves behind.
TEST(Form1Layout, InitialStateAndCaptions) {
    Form1 w;
    EXPECT_EQ(w.windowTitle(), "Brellan");
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(w.MainDataDisplayTB->text(), "Initializing...");
    EXPECT_EQ(w.MainDataDisplayLabel->text(), "Current");
    EXPECT_EQ(w.DefaultLabel->text(), "Locating and Initializing Devices...");
    EXPECT_TRUE(w.pr_auto_range);
    EXPECT_FALSE(w.pr_devices_initialized);
    EXPECT_EQ(w.pr_zorvik, nullptr) << "no meter is touched before the window is shown";

    // Captions keep their carriage returns.
    EXPECT_EQ(w.CheckedDevicesZeroButton->text(), "Zero\r");
    // text() returns the caption as it was set, so the comparison is exact to the character:
    // "\r\n" in place of "\n" counts, and so does a "\r" at the very end.
    EXPECT_EQ(w.MainDataDisplayButton->text(), "Data\r\nDisplay");
    EXPECT_EQ(w.FlashCaptureRepeatedButton->text(), "Start\r\nRepeated\r\nCapture");
    EXPECT_EQ(w.CapturePlusProfileSelectedButton->text(), "Capture +\r\nProfile\r");
    EXPECT_EQ(w.FlashSetupAutoSetButton->text(),
              "Auto-Set Fixed Range Selection\r\n(based on Selected Device)");
    EXPECT_EQ(w.FlashTriggerInPrelayLabel->text(), "\"Prelay\" (sample time ahead of trigger)");

    // Hidden at start (isHidden: the window itself is not shown here).
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             w.DefaultMessagePanel, w.DefaultProgressBar, w.FriendlyNameGB, w.FlashCaptureErrorLabel,
             w.FlashProfileErrorLabel, w.FlashProfileInfoLabel, w.getpeak_error_label}) {
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    }
    // The counterpart to the loop above: a panel that was not hidden reports false even in an
    // unshown window. isVisible() would be false for all of these controls and could not tell them
    // apart.
    EXPECT_FALSE(w.SelectedDeviceGB->isHidden());

    // One trigger choice and one unit are checked at the same time, which works only because the
    // two sets of buttons exclude each other separately.
    EXPECT_TRUE(w.FlashTriggerManualButton->isChecked());
    EXPECT_FALSE(w.FlashTriggerInButton->isChecked());
    EXPECT_TRUE(w.FlashIntegrationTimeMSButton->isChecked());
    EXPECT_FALSE(w.FlashIntegrationTimeSecButton->isChecked());
    EXPECT_FALSE(w.selected_device_5V_bias_CB->isChecked());
    EXPECT_FALSE(w.checked_devices_5V_bias_CB->isChecked());
    EXPECT_FALSE(w.FlashSaveOnlyAboveMinCB->isChecked());
    EXPECT_TRUE(w.FlashCaptureAutoFilenameCB->isChecked());
    EXPECT_TRUE(w.FlashProfileAutoFilenameCB->isChecked());
    EXPECT_TRUE(w.RepeatingProfileAutoFilenameCB->isChecked());
    // The sizes catch a button left out of its group. Such a button would not be switched off when
    // another one of the group is chosen, and two choices could then look active together.
    EXPECT_EQ(w.flash_trigger_buttons->buttons().size(), 4);
    EXPECT_EQ(w.flash_integration_units_buttons->buttons().size(), 2);

    // Combo boxes: nothing chosen but "Rise".
    for (QComboBox* box : {w.SelectedDeviceRangeSelectionCB, w.CheckedDevicesRangeSelectionCB,
                           w.FlashTriggerInPrelayCB, w.FlashTriggerOutDelayCB}) {
        // An index of -1 means no item is chosen. A plain QComboBox moves to its first item when
        // its empty list is filled, so this state does not come about by itself.
        EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        EXPECT_TRUE(box->isEditable());
    }
    EXPECT_EQ(w.getpeak_type_cb->currentText(), "Rise");
    // The number in parentheses equals the item's index. The samples at 0, 4 and 12 together with
    // the count of 13 pin this down: an entry slipped in near the top would move "(4)" to index 5.
    ASSERT_EQ(w.SelectedDeviceRangeSelectionCB->count(), 13);
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->itemText(0), "(0) Auto-Range Next");
    EXPECT_EQ(w.SelectedDeviceRangeSelectionCB->itemText(4), "(4) 3uA, Low Sensitivity");
    EXPECT_EQ(w.CheckedDevicesRangeSelectionCB->itemText(12), "(12) 100pA, High Sensitivity");
    // The two edge lists run in opposite orders.
    EXPECT_EQ(w.FlashTriggerInPrelayCB->itemText(0), "Low-to-High");
    EXPECT_EQ(w.FlashTriggerInPrelayCB->itemText(1), "High-to-Low");
    // The same index means opposite edges in the two lists: index 0 is a rising edge for the
    // trigger input and a falling edge for the trigger output. An index must not be carried from
    // one list to the other.
    EXPECT_EQ(w.FlashTriggerOutDelayCB->itemText(0), "High-to-Low");
    EXPECT_EQ(w.FlashTriggerOutDelayCB->itemText(1), "Low-to-High");

    // Spin boxes: range and initial value.
    struct spin_case {
        QSpinBox* box;
        int minimum, maximum, value;
    };
    // Each entry gives the box, its minimum, its maximum and its starting value, in that order.
    for (const auto& c :
         {spin_case{w.MainFactorSelectUD, 0, 100, 0}, spin_case{w.FlashTriggerInPrelayUD, 0, 20, 0},
          spin_case{w.FlashTriggerOutDelayUD, 0, 20, 0},
          spin_case{w.FlashTriggerLightLevelPrelayUD, 0, 20, 0},
          spin_case{w.FlashTriggerTimeoutUD, 1, 300, 2}, spin_case{w.FlashIntegrationTimeUD, 1, 40000, 80},
          spin_case{w.getpeak_factor_ud, 2, 100, 5}, spin_case{w.getpeak_timeout_secs_ud, 0, 100, 5},
          spin_case{w.getpeak_capture_count_ud, 1, 1000, 1},
          spin_case{w.getpeak_capture_time_ms_ud, 5, 1000, 50}}) {
        const std::string name = c.box->objectName().toStdString();
        EXPECT_EQ(c.box->minimum(), c.minimum) << name;
        EXPECT_EQ(c.box->maximum(), c.maximum) << name;
        // The value needs a check of its own, because QSpinBox lifts its value to a raised
        // minimum. A trigger timeout whose value was never set would read 1, its minimum, and not
        // 2.
        EXPECT_EQ(c.box->value(), c.value) << name;
    }

    // Tab pages in order, the first in front.
    const QStringList pages = {"Flash Setup",       "Flash Capture",
                               "Flash Profile",     "Repeating Profile Setup",
                               "Repeating Profile", "Live Trend"};
    // The sizes are compared first and end the test if they differ, so a page added or removed is
    // reported once and not as a row of shifted captions.
    ASSERT_EQ(w.MainTabControl->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(w.MainTabControl->tabText(i), pages[i]);
    }
    EXPECT_EQ(w.MainTabControl->currentWidget(), w.FlashSetupTab);

    // Menus in order.
    QStringList file_items;
    // A submenu is listed through its menu action, and a plain separator would be listed with an
    // empty text. The exact comparison below therefore also fixes the order and leaves no room for
    // separators.
    for (QAction* a : w.fileToolStripMenuItem->actions()) {
        file_items << a->text();
    }
    EXPECT_EQ(file_items, QStringList({"About", "Clear Zero Levels", "Erase Data", "Save Flash Setup",
                                       "Restore Defaults", "Reconnect Lost Meters", "Rescan for Meters",
                                       "Publish to MQTT Broker...", "Exit"}));
    EXPECT_EQ(w.HelpToolStripMenuItem1->title(), "Help");
}

TEST(Form1Layout, GridsAndCharts) {
    Form1 w;
    const Brellan::TableModel& results = *w.FlashResultsDGV_model;
    // The loop below reads columns 0 to 7, so a different count has to end the test here.
    ASSERT_EQ(results.columns(), 8);
    // The entries follow the headers below: Meter, Range and Sensitivity accept typing, while the
    // five columns from Average to Peak % of Range do not.
    const bool read_only[] = {false, true, true, true, true, true, false, false};
    const char* headers[] = {"Meter",           "Average", "Peak",       "Integral", "Time over 10% of Peak",
                             "Peak % of Range", "Range",   "Sensitivity"};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(results.column_at(c).header, headers[c]);
        EXPECT_EQ(results.column_at(c).read_only, read_only[c]) << headers[c];
    }
    // Columns are looked up by their internal name, not by the header the user sees. Index 4,
    // counted from zero, is the one headed "Time over 10% of Peak".
    EXPECT_EQ(results.find_column("FlashResultsTimeOver10Col"), 4);
    // The empty entry row of each grid.
    EXPECT_EQ(results.rowCount(), 1);
    // rowCount() includes the entry row and data_rows() does not, so an empty grid gives 1 and 0.
    // Code that counts results has to use data_rows().
    EXPECT_EQ(results.data_rows(), 0);
    for (const Brellan::TableModel* m : {w.FlashProfileDGV_model, w.getpeak_dgv_model}) {
        ASSERT_EQ(m->columns(), 2);
        EXPECT_EQ(m->column_at(0).header, "Time (secs)");
        EXPECT_EQ(m->column_at(1).header, "Device 1");
        EXPECT_TRUE(m->column_at(0).read_only && m->column_at(1).read_only);
    }
    // The headers are the same in both grids, so the internal names are checked for each grid
    // separately.
    EXPECT_EQ(w.FlashProfileDGV_model->column_at(1).name, "FlashProfileDGVDeviceCol1");
    EXPECT_EQ(w.getpeak_dgv_model->column_at(0).name, "dataGridViewTextBoxColumn1");

    for (Brellan::ChartWidget* chart : {w.FlashProfileChart, w.getpeak_chart_1}) {
        EXPECT_EQ(chart->chart_area_name(), "ChartArea1");
        EXPECT_EQ(chart->legend_name(), "Legend1");
        EXPECT_EQ(chart->x_axis_title(), "Time (seconds)");
        // Comparing the whole list shows that there is exactly one series, not merely that
        // "Series1" is among them.
        EXPECT_EQ(chart->series_names(), QStringList{"Series1"});
        EXPECT_TRUE(chart->shown_in_legend("Series1"));
    }
}

TEST(Form1Layout, TypedTextChoosesNoItem) {
    Form1 w;
    QComboBox* box = w.FlashTriggerInPrelayCB;
    // The spy is attached after construction, so changes made while the window was being built are
    // not counted, and before the typing, so that each later one is.
    QSignalSpy changes(box, &QComboBox::currentIndexChanged);
    box->lineEdit()->setFocus();
    // An item's exact text, typed and confirmed, still chooses nothing.
    QTest::keyClicks(box->lineEdit(), "High-to-Low");
    // Return is where an editable QComboBox normally takes its text: it would find "High-to-Low"
    // as item 1 and choose it, or add an unknown text to the list. Neither may happen here.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    box->clearFocus();
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->count(), 2) << "typed text is not added to the list";
    // The index alone would not show a choice that was made and then undone; a count of 0 does.
    EXPECT_EQ(changes.count(), 0);
    // Choosing from the list does choose.
    box->setCurrentIndex(1);
    // The spy is not cleared in between, so a total of 1 is this one choice and nothing from the
    // typing. The text checked next reads the same as what was typed, so it is the count that
    // proves the choice.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(box->currentText(), "High-to-Low");
}

// Checks spoken names for controls that show no caption of their own. The expected names are
// literals, so rewording a label means changing its entry here as well.
TEST(Form1Layout, ControlsWithoutCaptionAreNamedByTheirLabel) {
    Form1 w;
    struct name_case {
        QWidget* control;
        const char* name;
    };
    const name_case cases[] = {
        {w.MainFactorSelectUD, "Factor Select"},
        {w.SelectedDeviceRangeSelectionCB, "Range Selection"},
        {w.CheckedDevicesRangeSelectionCB, "Range Selection"},
        {w.FlashTriggerInPrelayUD, "\"Prelay\" (sample time ahead of trigger)"},
        {w.FlashTriggerInPrelayCB, "Signal Transition"},
        {w.FlashTriggerOutDelayUD, "Delay (after trigger, before sampling)"},
        {w.FlashTriggerOutDelayCB, "Signal Transition"},
        {w.FlashTriggerLightLevelTB, "Minimum Light Level"},
        {w.FlashTriggerTimeoutUD, "Trigger Timeout"},
        {w.FlashIntegrationTimeUD, "Integration Time"},
        {w.getpeak_type_cb, "Capture Rising or Falling Profile"},
        {w.getpeak_capture_time_ms_ud, "Capture Time per Count (ms), 5-1000"},
        {w.getpeak_integral_tb, "Integral (all peaks)"},
        {w.getpeaks_frequency_tb, "Frequency of Peaks"},
        {w.FriendlyNameTB, "Insert Friendly Name"},
        {w.MainDataDisplayTB, "Current"},
    };
    for (const auto& c : cases) {
        // The label names the control for assistive tools: as its accessible name, or (for the live
        // display, whose label changes) through the label's buddy relation.
        const QString name =
            c.control->accessibleName().isEmpty() ? accessible_name(c.control) : c.control->accessibleName();
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.control->objectName().toStdString();
    }
    // The live display follows its label when the display switches.
    EXPECT_TRUE(w.MainDataDisplayTB->accessibleName().isEmpty());
    // The name is worked out from the label each time it is asked for, so changing the label's
    // text is enough. An accessible name set on the display itself would take precedence over the
    // buddy and go on saying "Current", which is why it has to stay empty.
    w.MainDataDisplayLabel->setText("Light Level");
    EXPECT_EQ(accessible_name(w.MainDataDisplayTB), "Light Level");
    // Grids, charts and the tree carry names of their own.
    for (QWidget* named :
         std::initializer_list<QWidget*>{w.FlashResultsDGV, w.FlashProfileDGV, w.getpeak_dgv,
                                         w.FlashProfileChart, w.getpeak_chart_1, w.DeviceTreeView}) {
        EXPECT_FALSE(accessible_name(named).isEmpty()) << named->objectName().toStdString();
    }
    // Grid cells are named by their column header.
    Brellan::TableModel& grid = *w.FlashResultsDGV_model;
    // Three values are enough for this eight-column grid, since only column 2 is looked at.
    grid.append_row({"m", "1", "2"});
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(w.FlashResultsDGV);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    // Row and column count from zero, so (0, 2) is the cell holding "2", under the third header,
    // "Peak".
    QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 2);
    ASSERT_NE(cell, nullptr);
    const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), "Peak");
    // Header cells are made for the caller, outside Qt's accessibility cache: hand it back there.
    QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(headers[0]));
}

// Checks the focus policy of each input, hidden or disabled ones included. It says nothing about
// the order in which Tab visits them.
TEST(Form1Layout, EveryInputIsReachableByTheKeyboard) {
    Form1 w;
    for (QWidget* child : w.findChildren<QWidget*>()) {
        // The line edit inside a combo box or spin box is left out, because the box around it is
        // the control that Tab reaches. A line edit standing alone does count.
        const bool input =
            qobject_cast<QAbstractButton*>(child) || qobject_cast<QSpinBox*>(child) ||
            qobject_cast<QComboBox*>(child) || qobject_cast<QTableView*>(child) ||
            qobject_cast<QTreeWidget*>(child) ||
            (qobject_cast<QLineEdit*>(child) && !qobject_cast<QComboBox*>(child->parentWidget()) &&
             !qobject_cast<QAbstractSpinBox*>(child->parentWidget()));
        // Unnamed children and those whose names start with "qt_" are parts that Qt builds into
        // its own widgets, and they need no Tab stop of their own.
        if (!input || child->objectName().isEmpty() || child->objectName().startsWith("qt_")) {
            continue;
        }
        // Tests a single bit, so StrongFocus and WheelFocus pass too, while NoFocus and ClickFocus
        // fail.
        EXPECT_TRUE(child->focusPolicy() & Qt::TabFocus) << child->objectName().toStdString();
    }
}

// The window with one meter, shown and resized: tree and tab pages follow the window, the Selected
// Device panel its width, and the All Checked Devices panel keeps its size at the right edge; F10
// opens the menus and the menu key a tree node's context menu.
TEST(Form1Layout, ResizingKeepsTheAnchorsAndTheKeyboardReachesTheMenus) {
    Brellan::testing::window_under_test t(0, 2);
    ASSERT_TRUE(t.start_and_wait_for_first_reading());
    Form1& w = *t.window;
    // Maps the control's right edge into window coordinates and takes it from the window's width.
    // For example, an edge at 600 in a window 800 wide gives 200; after widening by 300, an edge
    // that moved along to 900 gives 1100 - 900 = 200 again.
    const auto right_gap = [&](QWidget* c) { return w.width() - c->mapTo(&w, QPoint(c->width(), 0)).x(); };
    const QSize tree = w.DeviceTreeView->size();
    const QSize tabs = w.MainTabControl->size();
    const QSize selected = w.SelectedDeviceGB->size();
    const QSize checked = w.CheckedDevicesGB->size();
    const int checked_gap = right_gap(w.CheckedDevicesGB);
    const int tabs_gap = right_gap(w.MainTabControl);

    // Width and height grow by different amounts, so a control that follows the wrong direction
    // shows up in the numbers.
    w.resize(w.width() + 300, w.height() + 200);
    // Lets the event loop run so that the layouts have handled the resize before anything is
    // measured.
    QTest::qWait(50);
    QApplication::processEvents();

    EXPECT_EQ(w.DeviceTreeView->width(), tree.width()) << "the splitter keeps its place";
    EXPECT_EQ(w.DeviceTreeView->height(), tree.height() + 200);
    // The tree keeps its width, so the whole 300 goes to the tab pages, and the height grows on
    // both sides of the splitter.
    EXPECT_EQ(w.MainTabControl->size(), tabs + QSize(300, 200));
    EXPECT_EQ(w.SelectedDeviceGB->size(), selected + QSize(300, 0));
    EXPECT_EQ(w.CheckedDevicesGB->size(), checked);
    // An unchanged size and an unchanged gap together mean that the panel moved right by the full
    // 300.
    EXPECT_EQ(right_gap(w.CheckedDevicesGB), checked_gap);
    // The pages grew by 300 with the same gap on the right, so their left edge stayed where it
    // was.
    EXPECT_EQ(right_gap(w.MainTabControl), tabs_gap);

    // The menus open from the keyboard: F10 goes to "File".
    w.activateWindow();
    // activateWindow() only asks the window system, which may answer later. The key presses below
    // count on the window being active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F10);
    EXPECT_EQ(w.menuStrip1->activeAction(), w.fileToolStripMenuItem->menuAction());
    // Leaves the menus again, so that the menu bar is out of the way when the tree takes the
    // focus.
    QTest::keyClick(w.menuStrip1, Qt::Key_Escape);
    QTest::keyClick(w.menuStrip1, Qt::Key_Escape);

    w.DeviceTreeView->setFocus();
    QTest::keyClick(w.DeviceTreeView, Qt::Key_Menu);
    // Polls for up to a second, as the menu need not be visible yet when the key press returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.DeviceTreeContextMenu->isVisible(); }, 1000));
    // The menu has to be closed before the right click: left open it would catch the click as a
    // popup, and the next visibility check would pass on this first opening.
    w.DeviceTreeContextMenu->close();

    // A right click opens the menu over the second node and leaves the first one selected: the menu
    // acts on the selected meter.
    const QPoint second = w.DeviceTreeView->visualItemRect(w.DeviceTreeView->topLevelItem(1)).center();
    // The click goes to the native window and not to the tree widget, so Qt dispatches it as real
    // input and also creates the context menu event; a click sent straight to a widget brings only
    // the mouse events. The item's rectangle is in viewport coordinates, hence the mapping to the
    // window.
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, w.DeviceTreeView->viewport()->mapTo(&w, second));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.DeviceTreeContextMenu->isVisible(); }, 1000));
    EXPECT_EQ(w.DeviceTreeView->currentItem(), w.DeviceTreeView->topLevelItem(0));
    w.DeviceTreeContextMenu->close();
}

} // namespace
