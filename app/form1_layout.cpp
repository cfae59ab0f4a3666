// The main window's frame: menus, the device tree, the message panel, the two device panels and the
// tab control, each with its name, caption, list items, range, initial state and colours, and the
// handlers their events run. Each tab page is built beside its own actions (workflows/,
// repeating_profile/, live_trend/); the base font unit and the helpers that frame and pages share are
// in app/form1_page_layout.h.

#include "app/caption_button.h"
#include "app/form1.h"
#include "app/form1_page_layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

// The window icon lives in the library's resources; they are registered once, outside any namespace.
static void register_app_resources() {
    // When resources are compiled into a static library, the linker may drop their initialiser
    // because no code refers to it; this macro is that reference. It has to run before the first
    // ":/brellan/..." path is read, or the icon loads empty without an error.
    Q_INIT_RESOURCE(brellan_app);
}

namespace Brellan {

using namespace page_layout;

namespace {

// Swallows right-button presses on the tree, so that opening the context menu leaves the selection
// where it was: the menu's actions work on the selected meter, not on the node under the pointer.
class right_press_filter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the delivery, so the tree's viewport never sees the press and the
    // current node stays as it was. The context menu still opens, since Qt sends its request as a
    // separate event, which passes through here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The second of two quick right presses arrives as a double-click and not as a press, so
        // both types are tested. The type test also has to stand before the cast: an event is a
        // QMouseEvent here only once its type says so.
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The choices of both range drop-downs. An item's position equals the number in its brackets, and
// the change handlers are given that position, so the order must not change. After item 0 come
// four ranges with three sensitivities each: position = 1 + 3 * range + sensitivity, both counted
// from 0. For example, 300nA is range 2 and Med is sensitivity 1, which gives 1 + 6 + 1 = 8.
const QStringList& range_selection_items() {
    static const QStringList items = {
        QStringLiteral("(0) Auto-Range Next"),          QStringLiteral("(1) 1mA, Low Sensitivity"),
        QStringLiteral("(2) 1mA, Med Sensitivity"),     QStringLiteral("(3) 1mA, High Sensitivity"),
        QStringLiteral("(4) 3uA, Low Sensitivity"),     QStringLiteral("(5) 3uA, Med Sensitivity"),
        QStringLiteral("(6) 3uA, High Sensitivity"),    QStringLiteral("(7) 300nA, Low Sensitivity"),
        QStringLiteral("(8) 300nA, Med Sensitivity"),   QStringLiteral("(9) 300nA, High Sensitivity"),
        QStringLiteral("(10) 100pA, Low Sensitivity"),  QStringLiteral("(11) 100pA, Med Sensitivity"),
        QStringLiteral("(12) 100pA, High Sensitivity"),
    };
    // The list is built at the first call and lives until the program ends, so the returned
    // reference stays valid for callers.
    return items;
}

// Creates the window's controls and puts them into their initial state. It has to run before
// connect_handlers, which dereferences the member pointers assigned here. Because those
// connections do not exist yet, the checks, values and list choices set below do not run the
// handlers that connect_handlers attaches.
void Form1::build_controls() {
    register_app_resources();
    setWindowTitle(QStringLiteral("Brellan"));
    setWindowIcon(QIcon(QStringLiteral(":/brellan/brellan.xpm")));

    // The size is fixed at 8.25 points while the family comes from the desktop. The same font is
    // set on the window, where child widgets inherit it, and measured for the scale, so text and
    // pixel sizes grow together. If a letter averages 7.2 pixels and a line is 15.6 high, both
    // factors are 1.2: a width of 155 becomes 186 and a height of 123 becomes 148.
    const QFont base = sized_font(QApplication::font(), 8.25, false);
    setFont(base);
    const page_layout::layout_units u = page_layout::units_for(base);
    // Both names are references into u, so the frame below uses the very scale and bold face that
    // the page builders are handed.
    const scaler& s = u.s;
    const QFont& bold_975 = u.bold_975;

    // ---- menus ----
    NEW(menuStrip1, this);
    setMenuBar(menuStrip1);
    // The parent is a template parameter because a top-level menu hangs on the menu bar and a
    // submenu on another menu. The menu's own entry is a separate QAction; it gets the suffix, as
    // in "fileToolStripMenuItem_action", so that a search by object name can tell the entry from
    // the menu it opens.
    auto add_menu = [](QMenu*& member, const char* name, const QString& title, auto* parent) {
        member = parent->addMenu(title);
        member->setObjectName(QLatin1String(name));
        member->menuAction()->setObjectName(QLatin1String(name) + QLatin1String("_action"));
    };
    // Entries appear in the order of these calls, and the menu owns the action it creates; the
    // member is a plain pointer to it.
    auto add_action = [](QAction*& member, const char* name, const QString& title, QMenu* menu) {
        member = menu->addAction(title);
        member->setObjectName(QLatin1String(name));
    };
    add_menu(fileToolStripMenuItem, "fileToolStripMenuItem", QStringLiteral("File"), menuStrip1);
    add_action(aboutToolStripMenuItem, "aboutToolStripMenuItem", QStringLiteral("About"),
               fileToolStripMenuItem);
    add_menu(clearAllZeroLevelsToolStripMenuItem, "clearAllZeroLevelsToolStripMenuItem",
             QStringLiteral("Clear Zero Levels"), fileToolStripMenuItem);
    add_action(selectedDeviceToolStripMenuItem1, "selectedDeviceToolStripMenuItem1",
               QStringLiteral("Selected Device"), clearAllZeroLevelsToolStripMenuItem);
    add_action(checkedDevicesToolStripMenuItem1, "checkedDevicesToolStripMenuItem1",
               QStringLiteral("Checked Devices"), clearAllZeroLevelsToolStripMenuItem);
    // The digit at the end of a name does not tell the two submenus apart. Under "Clear Zero
    // Levels" the names are selectedDevice...1, checkedDevices...1 and allDevices... without a
    // digit; under "Erase Data" it is the reverse, with the digit on allDevices. Check the parent
    // menu before touching one of these handlers, since a mix-up would erase data instead of
    // clearing zero levels.
    add_action(allDevicesToolStripMenuItem, "allDevicesToolStripMenuItem", QStringLiteral("All Devices"),
               clearAllZeroLevelsToolStripMenuItem);
    add_menu(eraseToolStripMenuItem, "eraseToolStripMenuItem", QStringLiteral("Erase Data"),
             fileToolStripMenuItem);
    add_action(selectedDeviceToolStripMenuItem, "selectedDeviceToolStripMenuItem",
               QStringLiteral("Selected Device"), eraseToolStripMenuItem);
    add_action(checkedDevicesToolStripMenuItem, "checkedDevicesToolStripMenuItem",
               QStringLiteral("Checked Devices"), eraseToolStripMenuItem);
    add_action(allDevicesToolStripMenuItem1, "allDevicesToolStripMenuItem1", QStringLiteral("All Devices"),
               eraseToolStripMenuItem);
    add_action(saveFlashSetupAndRangeSelectionToolStripMenuItem,
               "saveFlashSetupAndRangeSelectionToolStripMenuItem", QStringLiteral("Save Flash Setup"),
               fileToolStripMenuItem);
    add_action(restoreDefaultsToolStripMenuItem, "restoreDefaultsToolStripMenuItem",
               QStringLiteral("Restore Defaults"), fileToolStripMenuItem);
    add_action(reconnectLostMetersToolStripMenuItem, "reconnectLostMetersToolStripMenuItem",
               QStringLiteral("Reconnect Lost Meters"), fileToolStripMenuItem);
    reconnectLostMetersToolStripMenuItem->setCheckable(true);
    // The remembered choice is restored before connect_handlers attaches to toggled, so starting
    // the program does not count as the user switching the option.
    reconnectLostMetersToolStripMenuItem->setChecked(remembered_reconnect_choice());
    add_action(rescanForMetersToolStripMenuItem, "rescanForMetersToolStripMenuItem",
               QStringLiteral("Rescan for Meters"), fileToolStripMenuItem);
    add_action(publishToMqttBrokerToolStripMenuItem, "publishToMqttBrokerToolStripMenuItem",
               QStringLiteral("Publish to MQTT Broker..."), fileToolStripMenuItem);
    add_action(exitToolStripMenuItem, "exitToolStripMenuItem", QStringLiteral("Exit"), fileToolStripMenuItem);
    add_menu(HelpToolStripMenuItem1, "HelpToolStripMenuItem1", QStringLiteral("Help"), menuStrip1);
    add_action(FlashHelpToolStripMenuItem, "FlashHelpToolStripMenuItem", QStringLiteral("Flash Help"),
               HelpToolStripMenuItem1);
    // The feed's state sits in the menu bar's corner, so that no control moves for it.
    NEW(MqttStatusLabel, menuStrip1);
    // With plain text, characters such as < or & in a status text are shown as they are and not
    // taken for markup.
    MqttStatusLabel->setTextFormat(Qt::PlainText);
    MqttStatusLabel->setContentsMargins(0, 0, 6, 0);
    menuStrip1->setCornerWidget(MqttStatusLabel, Qt::TopRightCorner);
    MqttStatusLabel->hide();
    // The captions carry no mnemonics; F10 opens the File menu for keyboard users.
    auto* menu_key = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menu_key, &QShortcut::activated, this, [this] {
        menuStrip1->setFocus(Qt::MenuBarFocusReason);
        // Making the entry active also opens its menu, which emits aboutToShow as a mouse click
        // would, so the state of "Rescan for Meters" is refreshed on this way in too.
        menuStrip1->setActiveAction(fileToolStripMenuItem->menuAction());
    });

    // ---- split container ----
    NEW(splitContainer1, this);
    splitContainer1->setOrientation(Qt::Horizontal);
    // Without this, dragging the handle far enough would fold a pane to zero width and make the
    // tree or the tabs vanish.
    splitContainer1->setChildrenCollapsible(false);
    setCentralWidget(splitContainer1);

    auto* left = new QWidget(splitContainer1);
    left->setObjectName(QStringLiteral("splitContainer1_Panel1"));
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    NEW(DeviceTreeView, left);
    DeviceTreeView->setHeaderHidden(true);
    DeviceTreeView->setColumnCount(1);
    DeviceTreeView->setRootIsDecorated(false);
    DeviceTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    DeviceTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    DeviceTreeView->setAllColumnsShowFocus(true);
    DeviceTreeView->setAccessibleName(QStringLiteral("Devices"));
    {
        // The selection stays highlighted when the tree loses the focus.
        QPalette p = DeviceTreeView->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        DeviceTreeView->setPalette(p);
    }
    DeviceTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sits on the viewport because a scrolling view receives its mouse events there; on
    // the tree itself it would not see these presses. The tree is the filter's parent and deletes
    // it.
    DeviceTreeView->viewport()->installEventFilter(new right_press_filter(DeviceTreeView));
    left_layout->addWidget(DeviceTreeView);

    NEW(DeviceTreeContextMenu, this);
    add_action(DeviceTreeTSMSetFriendlyName, "DeviceTreeTSMSetFriendlyName",
               QStringLiteral("Set Friendly Name"), DeviceTreeContextMenu);
    add_action(DeviceTreeTSMClearFriendlyName, "DeviceTreeTSMClearFriendlyName",
               QStringLiteral("Clear Friendly Name"), DeviceTreeContextMenu);

    // The friendly-name group floats over the tree while it is shown.
    NEW(FriendlyNameGB, left);
    FriendlyNameGB->setTitle(QStringLiteral("Insert Friendly Name"));
    // The group is a child of the left pane but is not added to left_layout, so it keeps this
    // place and covers part of the tree instead of pushing it aside. Its position does not follow
    // a change of the window's size.
    FriendlyNameGB->setGeometry(s.rect(15, 172, 162, 81));
    FriendlyNameGB->setFocusPolicy(Qt::NoFocus);
    // A group box does not fill its background by itself; without this the tree's rows would show
    // through between the controls.
    fill_background(FriendlyNameGB, palette().color(QPalette::Window));
    {
        auto* g = new QGridLayout(FriendlyNameGB);
        NEW(FriendlyNameTB, FriendlyNameGB);
        FriendlyNameTB->setFixedWidth(s.x(143));
        FriendlyNameTB->setAccessibleName(QStringLiteral("Insert Friendly Name"));
        NEW(FriendlyNameStoreButton, FriendlyNameGB);
        FriendlyNameStoreButton->setText(QStringLiteral("Store"));
        NEW(FriendlyNameCancelButton, FriendlyNameGB);
        FriendlyNameCancelButton->setText(QStringLiteral("Cancel"));
        g->addWidget(FriendlyNameTB, 0, 0, 1, 2);
        g->addWidget(FriendlyNameStoreButton, 1, 0);
        g->addWidget(FriendlyNameCancelButton, 1, 1);
    }
    FriendlyNameGB->hide();
    // Siblings that overlap are drawn in stacking order; raising the group keeps it above the
    // tree.
    FriendlyNameGB->raise();

    auto* right = new QWidget(splitContainer1);
    right->setObjectName(QStringLiteral("splitContainer1_Panel2"));
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(s.x(3), 0, 0, s.y(3));
    right_layout->setSpacing(0);
    auto* panels = new QHBoxLayout;
    panels->setSpacing(s.x(2));
    right_layout->addLayout(panels);

    // ---- Selected Device panel ----
    NEW(SelectedDeviceGB, right);
    SelectedDeviceGB->setTitle(QStringLiteral("Selected Device"));
    fill_background(SelectedDeviceGB, selected_panel_green);
    SelectedDeviceGB->setFixedHeight(s.y(123));
    // Together with the neighbour this sets how narrow the right pane can get: in base units 3 for
    // the margin, 548 here, 2 for the gap and 175 for the checked-devices panel, 728 in all. A
    // wider control in either panel moves that limit.
    SelectedDeviceGB->setMinimumWidth(s.x(548));
    SelectedDeviceGB->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    {
        auto* g = new QGridLayout(SelectedDeviceGB);
        g->setContentsMargins(s.x(6), 0, s.x(6), s.y(2));
        g->setHorizontalSpacing(s.x(8));
        g->setVerticalSpacing(0);

        auto* display = new QVBoxLayout;
        display->setSpacing(s.y(2));
        NEW(MainDataDisplayLabel, SelectedDeviceGB);
        plain_label(MainDataDisplayLabel, QStringLiteral("Current"));
        MainDataDisplayLabel->setFont(sized_font(base, 12, true));
        MainDataDisplayLabel->setAlignment(Qt::AlignCenter);
        MainDataDisplayLabel->setFixedSize(s.size(155, 18));
        NEW(MainDataDisplayTB, SelectedDeviceGB);
        MainDataDisplayTB->setFont(sized_font(base, 15.75, false));
        MainDataDisplayTB->setAlignment(Qt::AlignRight);
        MainDataDisplayTB->setText(QStringLiteral("Initializing..."));
        MainDataDisplayTB->setFixedSize(s.size(155, 31));
        // The display's accessible name follows the label ("Current" or "Light Level") as its buddy.
        MainDataDisplayLabel->setBuddy(MainDataDisplayTB);
        auto* figures = new QHBoxLayout;
        // NEW would create an object of the member's declared type. These two buttons have to be
        // CaptionButton objects, so they are created by hand, aligned through the local pointer
        // and then stored in the member; the object name that NEW would give is set by hand as
        // well.
        auto* more = new CaptionButton(SelectedDeviceGB);
        more->set_caption_alignment(Qt::AlignLeft | Qt::AlignVCenter);
        MainMoreSigFigButton = more;
        MainMoreSigFigButton->setObjectName(QStringLiteral("MainMoreSigFigButton"));
        MainMoreSigFigButton->setText(QStringLiteral("<-.000"));
        MainMoreSigFigButton->setFont(bold_975);
        MainMoreSigFigButton->setFixedSize(s.size(58, 26));
        auto* less = new CaptionButton(SelectedDeviceGB);
        less->set_caption_alignment(Qt::AlignRight | Qt::AlignVCenter);
        MainLessSigFigButton = less;
        MainLessSigFigButton->setObjectName(QStringLiteral("MainLessSigFigButton"));
        MainLessSigFigButton->setText(QStringLiteral("->.00"));
        MainLessSigFigButton->setFont(bold_975);
        MainLessSigFigButton->setFixedSize(s.size(58, 26));
        figures->addWidget(MainMoreSigFigButton);
        figures->addStretch();
        figures->addWidget(MainLessSigFigButton);
        display->addWidget(MainDataDisplayLabel);
        display->addWidget(MainDataDisplayTB);
        display->addLayout(figures);
        display->addStretch();
        // The grid's first column holds the reading and the fourth the factor and range, each over
        // two rows; the zero and data display buttons between them take the first row. Aligning to
        // the top keeps the columns level although their heights differ.
        g->addLayout(display, 0, 0, 2, 1, Qt::AlignTop);

        auto* zero = new QVBoxLayout;
        NEW(MainZeroButton, SelectedDeviceGB);
        MainZeroButton->setText(QStringLiteral("Zero"));
        MainZeroButton->setFont(bold_975);
        MainZeroButton->setFixedSize(s.size(84, 56));
        NEW(selected_device_5V_bias_CB, SelectedDeviceGB);
        selected_device_5V_bias_CB->setText(QStringLiteral("5V Bias"));
        zero->addWidget(MainZeroButton);
        zero->addWidget(selected_device_5V_bias_CB);
        zero->addStretch();
        g->addLayout(zero, 0, 1, Qt::AlignTop);

        NEW(MainDataDisplayButton, SelectedDeviceGB);
        MainDataDisplayButton->setText(QStringLiteral("Data\r\nDisplay"));
        MainDataDisplayButton->setFont(bold_975);
        MainDataDisplayButton->setFixedSize(s.size(88, 58));
        g->addWidget(MainDataDisplayButton, 0, 2, Qt::AlignTop);

        // Right column: the factor of the selected meter, and under it the range choice.
        auto* factor = new QGridLayout;
        factor->setVerticalSpacing(0);
        factor->setContentsMargins(0, 0, 0, 0);
        NEW(MainFactorSelectLabel, SelectedDeviceGB);
        plain_label(MainFactorSelectLabel, QStringLiteral("Factor Select"));
        MainFactorSelectLabel->setFont(bold_975);
        NEW(MainFactorSelectUD, SelectedDeviceGB);
        MainFactorSelectUD->setFont(sized_font(base, 15.75, true));
        set_spin(MainFactorSelectUD, 0, 100, 0);
        // Each change of value switches the meter's factor behind a 500 ms pause: typed digits count
        // only once the value is committed (Enter, focus leaving, an arrow step), never per keystroke.
        MainFactorSelectUD->setKeyboardTracking(false);
        MainFactorSelectUD->setFixedSize(s.size(51, 31));
        // The label needs its caption before this call, because the accessible name is copied from
        // the label's text as it stands now. The reading's display above is given a buddy only, as
        // its label changes between "Current" and "Light Level" and a copy would go out of date.
        name_by_label(MainFactorSelectLabel, MainFactorSelectUD);
        NEW(MainFactorIDLabel, SelectedDeviceGB);
        plain_label(MainFactorIDLabel, QStringLiteral("Factor ID"));
        NEW(MainFactorSensitivityLabel, SelectedDeviceGB);
        plain_label(MainFactorSensitivityLabel, QStringLiteral("Sensitivity"));
        NEW(MainRangeSelectionLabel, SelectedDeviceGB);
        plain_label(MainRangeSelectionLabel, QStringLiteral("Range Selection"));
        MainRangeSelectionLabel->setFont(bold_975);
        MainRangeSelectionLabel->setAlignment(Qt::AlignCenter);
        MainRangeSelectionLabel->setFixedSize(s.size(158, 21));
        NEW(SelectedDeviceRangeSelectionCB, SelectedDeviceGB);
        // The box starts with no item chosen, at index -1, so no range is claimed before one is
        // set. Item 0 is a real choice, "Auto-Range Next", and must not be used to mean "none".
        make_drop_down(SelectedDeviceRangeSelectionCB, range_selection_items());
        SelectedDeviceRangeSelectionCB->setFixedWidth(s.x(155));
        name_by_label(MainRangeSelectionLabel, SelectedDeviceRangeSelectionCB);
        factor->addWidget(MainFactorSelectLabel, 0, 0);
        factor->addWidget(MainFactorSelectUD, 0, 1, Qt::AlignRight);
        factor->addWidget(MainFactorIDLabel, 1, 0, 1, 2);
        factor->addWidget(MainFactorSensitivityLabel, 2, 0, 1, 2);
        factor->addWidget(MainRangeSelectionLabel, 3, 0, 1, 2, Qt::AlignHCenter);
        factor->addWidget(SelectedDeviceRangeSelectionCB, 4, 0, 1, 2, Qt::AlignHCenter);
        g->addLayout(factor, 0, 3, 2, 1, Qt::AlignTop);
        // Column 4 holds nothing and takes the spare width, so the controls stay together on the
        // left when the panel widens with the window.
        g->setColumnStretch(4, 1);
    }
    panels->addWidget(SelectedDeviceGB, 1);

    // ---- All Checked Devices panel ----
    NEW(CheckedDevicesGB, right);
    CheckedDevicesGB->setTitle(QStringLiteral("All Checked Devices"));
    fill_background(CheckedDevicesGB, checked_panel_yellow);
    // The size is fixed in both directions, so extra width goes to the Selected Device panel,
    // which is added with a stretch of 1 while this one has 0.
    CheckedDevicesGB->setFixedSize(s.size(175, 123));
    {
        auto* g = new QGridLayout(CheckedDevicesGB);
        g->setContentsMargins(s.x(6), s.y(2), s.x(6), s.y(4));
        g->setVerticalSpacing(0);
        NEW(CheckedDevicesZeroButton, CheckedDevicesGB);
        CheckedDevicesZeroButton->setText(QStringLiteral("Zero\r"));
        CheckedDevicesZeroButton->setFont(bold_975);
        CheckedDevicesZeroButton->setFixedSize(s.size(82, 53));
        NEW(checked_devices_5V_bias_CB, CheckedDevicesGB);
        checked_devices_5V_bias_CB->setText(QStringLiteral("5V Bias"));
        NEW(label1, CheckedDevicesGB);
        plain_label(label1, QStringLiteral("Range Selection"));
        label1->setFont(bold_975);
        label1->setAlignment(Qt::AlignCenter);
        NEW(CheckedDevicesRangeSelectionCB, CheckedDevicesGB);
        make_drop_down(CheckedDevicesRangeSelectionCB, range_selection_items());
        CheckedDevicesRangeSelectionCB->setFixedWidth(s.x(155));
        name_by_label(label1, CheckedDevicesRangeSelectionCB);
        g->addWidget(CheckedDevicesZeroButton, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        g->addWidget(checked_devices_5V_bias_CB, 0, 1);
        g->addWidget(label1, 1, 0, 1, 2);
        g->addWidget(CheckedDevicesRangeSelectionCB, 2, 0, 1, 2, Qt::AlignHCenter);
    }
    panels->addWidget(CheckedDevicesGB, 0, Qt::AlignRight | Qt::AlignTop);

    // ---- tab pages ----
    NEW(MainTabControl, right);
    MainTabControl->setMinimumSize(s.size(719, 300));
    // The two panels above have fixed heights, so the tabs receive the height that is left when
    // the window grows.
    right_layout->addWidget(MainTabControl, 1);

    // Each page is built beside its workflow, in the order of the tabs.
    build_flash_setup_page(u);
    build_flash_capture_page(u);
    build_flash_profile_page(u);
    build_repeating_profile_setup_page(u);
    build_repeating_profile_page(u);
    build_live_trend_controls(); // the sixth page "Live Trend", and the flash statistics
    MainTabControl->setCurrentIndex(0);

    // ---- message panel: in front of the Selected Device panel while shown ----
    NEW(DefaultMessagePanel, right);
    DefaultMessagePanel->setFrameShape(QFrame::Box);
    DefaultMessagePanel->setLineWidth(1);
    fill_background(DefaultMessagePanel, light_grey);
    // The panel is in no layout and lies over the top left of the right pane. At 65 base units it
    // hides about the upper half of the Selected Device panel, which is 123 high. The label and
    // the bar inside are placed by hand too: the bar ends at 35 + 23 = 58, within the 65.
    DefaultMessagePanel->setGeometry(s.rect(0, 0, 565, 65));
    NEW(DefaultLabel, DefaultMessagePanel);
    plain_label(DefaultLabel, QStringLiteral("Locating and Initializing Devices..."));
    DefaultLabel->setFont(sized_font(base, 12, false));
    DefaultLabel->setAlignment(Qt::AlignCenter);
    DefaultLabel->setGeometry(s.rect(3, 11, 559, 20));
    NEW(DefaultProgressBar, DefaultMessagePanel);
    DefaultProgressBar->setGeometry(s.rect(13, 35, 540, 23));
    DefaultProgressBar->setAccessibleName(DefaultLabel->text());
    DefaultProgressBar->hide();
    DefaultMessagePanel->hide();
    // The panel has to lie above the device panels it overlaps; it stays hidden until other code
    // shows it.
    DefaultMessagePanel->raise();

    // The order of these two calls gives the tree index 0 and the right pane index 1, which the
    // stretch factors and sizes below rely on. With a stretch of 0 the tree keeps its width when
    // the window is resized, and the right pane takes the difference.
    splitContainer1->addWidget(left);
    splitContainer1->addWidget(right);
    splitContainer1->setStretchFactor(0, 0);
    splitContainer1->setStretchFactor(1, 1);

    // Client area 934 x 613 in base units, at the screen's top left corner.
    resize(s.size(934, 613));
    move(0, 0);
    // This reads width(), so it has to come after resize. In base units the tree gets 202 and the
    // right pane 934 - 202 = 732. With a scale of 1.2 the window is 1121 wide, the tree 242 and
    // the right pane 879. The splitter treats the figures as proportions and takes its handle out
    // of them.
    splitContainer1->setSizes({s.x(202), width() - s.x(202)});
}

// Ties signals to the window's handlers. It must run once, after build_controls: a second run
// would make a click call its handler twice. The window is the context object of the connections,
// so Qt cuts them when it is destroyed and no lambda runs with a dead this.
void Form1::connect_handlers() {
    connect(aboutToolStripMenuItem, &QAction::triggered, this, [this] { aboutToolStripMenuItem_Click(); });
    connect(selectedDeviceToolStripMenuItem1, &QAction::triggered, this,
            [this] { selectedDeviceToolStripMenuItem1_Click(); });
    connect(checkedDevicesToolStripMenuItem1, &QAction::triggered, this,
            [this] { checkedDevicesToolStripMenuItem1_Click(); });
    connect(allDevicesToolStripMenuItem, &QAction::triggered, this,
            [this] { allDevicesToolStripMenuItem_Click(); });
    connect(selectedDeviceToolStripMenuItem, &QAction::triggered, this,
            [this] { selectedDeviceToolStripMenuItem_Click(); });
    connect(checkedDevicesToolStripMenuItem, &QAction::triggered, this,
            [this] { checkedDevicesToolStripMenuItem_Click(); });
    connect(allDevicesToolStripMenuItem1, &QAction::triggered, this,
            [this] { allDevicesToolStripMenuItem1_Click(); });
    connect(saveFlashSetupAndRangeSelectionToolStripMenuItem, &QAction::triggered, this,
            [this] { saveFlashSetupAndRangeSelectionToolStripMenuItem_Click(); });
    connect(restoreDefaultsToolStripMenuItem, &QAction::triggered, this,
            [this] { restoreDefaultsToolStripMenuItem_Click(); });
    connect(exitToolStripMenuItem, &QAction::triggered, this, [this] { exitToolStripMenuItem_Click(); });
    // toggled reports a change made by code as well as one made by the user, whereas triggered,
    // used for the plain entries, stands for an activation. Code that sets this check mark
    // therefore runs the handler too.
    connect(reconnectLostMetersToolStripMenuItem, &QAction::toggled, this,
            [this](bool on) { reconnectLostMetersToolStripMenuItem_Toggled(on); });
    connect(rescanForMetersToolStripMenuItem, &QAction::triggered, this,
            [this] { rescanForMetersToolStripMenuItem_Click(); });
    connect(publishToMqttBrokerToolStripMenuItem, &QAction::triggered, this,
            [this] { publishToMqttBrokerToolStripMenuItem_Click(); });
    // Whether a rescan is allowed is asked afresh when the File menu is about to open. The entry
    // is not updated while the menu stays open.
    connect(fileToolStripMenuItem, &QMenu::aboutToShow, this,
            [this] { rescanForMetersToolStripMenuItem->setEnabled(rescan_allowed()); });
    connect(FlashHelpToolStripMenuItem, &QAction::triggered, this,
            [this] { FlashHelpToolStripMenuItem_Click(); });

    // A rebuild of the tree passes through "no current node"; only real selections are handled.
    connect(DeviceTreeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current != nullptr) {
            DeviceTreeView_AfterSelect(current);
        }
    });
    // itemChanged does not say what changed: it is emitted for a new caption, font or colour of a
    // node as well as for its check mark, and for changes made by code as well as by the user. The
    // handler can therefore run without any box having been ticked.
    connect(DeviceTreeView, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* node) { DeviceTreeView_AfterCheck(node); });
    connect(DeviceTreeView, &QWidget::customContextMenuRequested, this,
            &Form1::show_device_tree_context_menu);
    // From the keyboard, the menu key and Shift+F10 open the menu at the current node.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, DeviceTreeView);
        // The keys act only while the tree or one of its children has the focus. The default
        // context would cover the whole window and open the device menu from an unrelated control.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (QTreeWidgetItem* node = DeviceTreeView->currentItem()) {
                // The rectangle is in viewport coordinates, as is the position that
                // customContextMenuRequested passes, so mouse and keyboard share one function.
                // With no current node the keys do nothing.
                show_device_tree_context_menu(DeviceTreeView->visualItemRect(node).center());
            }
        });
    }
    connect(DeviceTreeTSMSetFriendlyName, &QAction::triggered, this,
            [this] { DeviceTreeTSMSetFriendlyName_Click(); });
    connect(DeviceTreeTSMClearFriendlyName, &QAction::triggered, this,
            [this] { DeviceTreeTSMClearFriendlyName_Click(); });
    connect(FriendlyNameStoreButton, &QPushButton::clicked, this,
            [this] { FriendlyNameStoreButton_Click(); });
    connect(FriendlyNameCancelButton, &QPushButton::clicked, this,
            [this] { FriendlyNameCancelButton_Click(); });

    connect(MainMoreSigFigButton, &QPushButton::clicked, this, [this] { MainMoreSigFigButton_Click(); });
    connect(MainLessSigFigButton, &QPushButton::clicked, this, [this] { MainLessSigFigButton_Click(); });
    connect(MainZeroButton, &QPushButton::clicked, this, [this] { MainZeroButton_Click(); });
    // This also fires when code sets the box to a different state, for example to show what
    // another meter has, and not just on a click. The same holds for the checked-devices box
    // below. Code that only wants to refresh the display has to block the signal or tell the
    // handler.
    connect(selected_device_5V_bias_CB, &QCheckBox::toggled, this,
            [this](bool checked) { selected_device_5V_bias_CB_CheckedChanged(checked); });
    connect(MainDataDisplayButton, &QPushButton::clicked, this, [this] { MainDataDisplayButton_Click(); });
    connect(MainFactorSelectUD, &QSpinBox::valueChanged, this,
            [this](int value) { MainFactorSelectUD_ValueChanged(value); });
    // The index is the position in range_selection_items, or -1 when the choice is cleared, so the
    // handler has to expect -1. Typing in the edit part does not lead here, because make_drop_down
    // blocks the signals of that part.
    connect(SelectedDeviceRangeSelectionCB, &QComboBox::currentIndexChanged, this,
            [this](int index) { SelectedDeviceRangeSelectionCB_SelectedIndexChanged(index); });

    // The handler's name does not follow the button's: MainZeroAllButton_Click belongs to the Zero
    // button of the checked devices, next to MainZeroButton_Click for the selected one.
    connect(CheckedDevicesZeroButton, &QPushButton::clicked, this, [this] { MainZeroAllButton_Click(); });
    connect(checked_devices_5V_bias_CB, &QCheckBox::toggled, this,
            [this](bool checked) { checked_devices_5V_bias_CB_CheckedChanged(checked); });
    connect(CheckedDevicesRangeSelectionCB, &QComboBox::currentIndexChanged, this,
            [this](int index) { CheckedDevicesRangeSelectionCB_SelectedIndexChanged(index); });
    // The buttons of the flash and repeating-profile pages are connected where their workflows live.
    connect_flash_capture_handlers();
    connect_repeat_recording_handlers();
    connect_flash_profile_handlers();
    connect_auto_set_handlers();
    connect_repeating_profile_handlers();
    connect_live_trend_handlers();
}

// Opens the device menu at a position in the tree's viewport coordinates. The node there decides
// only whether the menu opens; it is not made current and not handed on to the actions.
void Form1::show_device_tree_context_menu(const QPoint& pos) {
    // The menu belongs to the nodes: it opens over a node only.
    QTreeWidgetItem* node = DeviceTreeView->itemAt(pos);
    if (node == nullptr) {
        return;
    }
    // popup returns at once and does not wait for a choice, so the event loop is not nested; the
    // chosen entry arrives later through its triggered signal. The position is mapped from the
    // viewport and not from the tree, whose frame would shift it.
    DeviceTreeContextMenu->popup(DeviceTreeView->viewport()->mapToGlobal(pos));
}

} // namespace Brellan
