// The main window's controls: menus, the device tree, the message panel, the two device panels and
// the five tab pages, each with its name, caption, list items, range, initial state and colours, and
// the handlers their events run.
//
// Sizes are given in the pixels of a 6 x 13 base font unit and scaled by the window's font, so the
// window keeps its proportions whatever font the desktop gives. Layouts keep the anchoring: the tree
// and the tab pages stretch with the window, the Selected Device panel stretches in width, and the All
// Checked Devices panel stays on the right edge.

#include "app/caption_button.h"
#include "app/chart_widget.h"
#include "app/form1.h"
#include "app/table_model.h"
#include "workflows/flash_capture_decisions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

// The window icon lives in the library's resources; they are registered once, outside any namespace.
static void register_app_resources() {
    Q_INIT_RESOURCE(brellan_app);
}

namespace Brellan {

namespace {

template <class W> W* make_named(W*& member, const char* name, QWidget* parent) {
    member = new W(parent);
    member->setObjectName(QLatin1String(name));
    return member;
}
#define NEW(member, parent) make_named(member, #member, parent)

const QColor selected_panel_green(128, 255, 128);
const QColor checked_panel_yellow(255, 255, 128);
const QColor light_green(0x90, 0xEE, 0x90);
const QColor light_yellow(0xFF, 0xFF, 0xE0);
const QColor light_grey(0xD3, 0xD3, 0xD3);
const QColor light_control(0xE3, 0xE3, 0xE3);
const QColor light_coral(0xF0, 0x80, 0x80);
const QColor info_blue(128, 128, 255);

// Converts the layout's base-unit pixels to the window's font.
struct scaler {
    double sx = 1;
    double sy = 1;
    int x(int px) const { return static_cast<int>(std::lround(px * sx)); }
    int y(int px) const { return static_cast<int>(std::lround(px * sy)); }
    QSize size(int w, int h) const { return {x(w), y(h)}; }
    QRect rect(int left, int top, int w, int h) const { return {x(left), y(top), x(w), y(h)}; }
};

scaler scaler_for(const QFont& font) {
    const QFontMetricsF fm(font);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    scaler s;
    s.sx = fm.horizontalAdvance(letters) / static_cast<double>(letters.size()) / 6.0;
    s.sy = fm.height() / 13.0;
    // Never shrink below the base unit: the captions are written for it.
    s.sx = std::max(s.sx, 1.0);
    s.sy = std::max(s.sy, 1.0);
    return s;
}

QFont sized_font(const QFont& base, double points, bool bold) {
    QFont f(base);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

void fill_background(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void set_text_colour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

void set_button_colour(QAbstractButton* b, const QColor& colour) {
    QPalette p = b->palette();
    p.setColor(QPalette::Button, colour);
    b->setPalette(p);
}

QLabel* plain_label(QLabel* l, const QString& text) {
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// The label beside a control names it for assistive tools: as its buddy (so the name follows the
// label's text) and as the control's accessible name.
void name_by_label(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    control->setAccessibleName(label->text());
}

// Editable drop-down list: text can be typed into the edit part, but only choosing a list item
// changes the chosen index. Typed text is neither inserted nor matched against the items.
void make_drop_down(QComboBox* box, const QStringList& items) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->addItems(items);
    box->setCurrentIndex(-1);
    // The edit part's signals are what would let typed text pick an item; the box sets the text of
    // the edit part itself when an item is chosen.
    box->lineEdit()->blockSignals(true);
}

void set_spin(QSpinBox* box, int minimum, int maximum, int value) {
    box->setRange(minimum, maximum);
    box->setSingleStep(1);
    box->setValue(value);
}

QWidget* scrolling_content(QWidget* page) {
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    page_layout->addWidget(scroll);
    return content;
}

void setup_grid(QTableView* view, TableModel* model, std::vector<TableModel::column> columns,
                const QString& accessible_name) {
    model->set_columns(std::move(columns));
    view->setModel(model);
    view->setAccessibleName(accessible_name);
    view->horizontalHeader()->setDefaultAlignment(Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->verticalHeader()->setMinimumWidth(view->fontMetrics().horizontalAdvance(QLatin1Char('*')) + 24);
}

// Swallows right-button presses on the tree, so that opening the context menu leaves the selection
// where it was: the menu's actions work on the selected meter, not on the node under the pointer.
class right_press_filter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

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
    return items;
}

void Form1::build_controls() {
    register_app_resources();
    setWindowTitle(QStringLiteral("Brellan"));
    setWindowIcon(QIcon(QStringLiteral(":/brellan/brellan.xpm")));

    const QFont base = sized_font(QApplication::font(), 8.25, false);
    setFont(base);
    const scaler s = scaler_for(base);
    const QFont bold_975 = sized_font(base, 9.75, true);
    const QFont bold_825 = sized_font(base, 8.25, true);

    // ---- menus ----
    NEW(menuStrip1, this);
    setMenuBar(menuStrip1);
    auto add_menu = [](QMenu*& member, const char* name, const QString& title, auto* parent) {
        member = parent->addMenu(title);
        member->setObjectName(QLatin1String(name));
        member->menuAction()->setObjectName(QLatin1String(name) + QLatin1String("_action"));
    };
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
    reconnectLostMetersToolStripMenuItem->setChecked(remembered_reconnect_choice());
    add_action(rescanForMetersToolStripMenuItem, "rescanForMetersToolStripMenuItem",
               QStringLiteral("Rescan for Meters"), fileToolStripMenuItem);
    add_action(exitToolStripMenuItem, "exitToolStripMenuItem", QStringLiteral("Exit"), fileToolStripMenuItem);
    add_menu(HelpToolStripMenuItem1, "HelpToolStripMenuItem1", QStringLiteral("Help"), menuStrip1);
    add_action(FlashHelpToolStripMenuItem, "FlashHelpToolStripMenuItem", QStringLiteral("Flash Help"),
               HelpToolStripMenuItem1);
    // The captions carry no mnemonics; F10 opens the File menu for keyboard users.
    auto* menu_key = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menu_key, &QShortcut::activated, this, [this] {
        menuStrip1->setFocus(Qt::MenuBarFocusReason);
        menuStrip1->setActiveAction(fileToolStripMenuItem->menuAction());
    });

    // ---- split container ----
    NEW(splitContainer1, this);
    splitContainer1->setOrientation(Qt::Horizontal);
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
    FriendlyNameGB->setGeometry(s.rect(15, 172, 162, 81));
    FriendlyNameGB->setFocusPolicy(Qt::NoFocus);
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
        g->setColumnStretch(4, 1);
    }
    panels->addWidget(SelectedDeviceGB, 1);

    // ---- All Checked Devices panel ----
    NEW(CheckedDevicesGB, right);
    CheckedDevicesGB->setTitle(QStringLiteral("All Checked Devices"));
    fill_background(CheckedDevicesGB, checked_panel_yellow);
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
    right_layout->addWidget(MainTabControl, 1);

    // Page "Flash Setup"
    NEW(FlashSetupTab, MainTabControl);
    {
        QWidget* content = scrolling_content(FlashSetupTab);
        auto* page = new QHBoxLayout(content);
        page->setContentsMargins(s.x(18), s.y(19), s.x(6), s.y(6));
        page->setSpacing(s.x(6));

        NEW(FlashSetupTriggerGB, content);
        FlashSetupTriggerGB->setTitle(QStringLiteral("Flash Capture Trigger"));
        FlashSetupTriggerGB->setFixedSize(s.size(433, 317));
        auto* g = new QGridLayout(FlashSetupTriggerGB);
        g->setColumnMinimumWidth(0, s.x(16));
        g->setColumnStretch(4, 1);
        int row = 0;
        auto radio_row = [&](QRadioButton* b, const QString& text) {
            b->setText(text);
            g->addWidget(b, row++, 0, 1, 4);
        };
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
        value_row(NEW(FlashTriggerLightLevelLabel, FlashSetupTriggerGB),
                  QStringLiteral("Minimum Light Level"), FlashTriggerLightLevelTB, nullptr, {});
        radio_row(NEW(FlashTriggerManualButton, FlashSetupTriggerGB), QStringLiteral("Manual"));
        set_spin(NEW(FlashTriggerTimeoutUD, FlashSetupTriggerGB), 1, 300, 2);
        value_row(NEW(FlashTriggerTimeoutLabel, FlashSetupTriggerGB), QStringLiteral("Trigger Timeout"),
                  FlashTriggerTimeoutUD, NEW(FlashTriggerTimeoutUnitsLabel, FlashSetupTriggerGB),
                  QStringLiteral("secs"));
        flash_trigger_buttons = new QButtonGroup(this);
        flash_trigger_buttons->setObjectName(QStringLiteral("flash_trigger_buttons"));
        for (QRadioButton* b : {FlashTriggerInButton, FlashTriggerOutButton, FlashTriggerLightLevelButton,
                                FlashTriggerManualButton}) {
            flash_trigger_buttons->addButton(b);
        }
        FlashTriggerManualButton->setChecked(true);
        page->addWidget(FlashSetupTriggerGB, 0, Qt::AlignTop);

        auto* column = new QVBoxLayout;
        column->setSpacing(s.y(6));
        NEW(FlashSetupIntTimeGB, content);
        FlashSetupIntTimeGB->setTitle(QStringLiteral("Integration Time"));
        FlashSetupIntTimeGB->setFixedSize(s.size(235, 101));
        {
            auto* v = new QGridLayout(FlashSetupIntTimeGB);
            NEW(FlashSetupIntTimeLabel, FlashSetupIntTimeGB);
            plain_label(FlashSetupIntTimeLabel, QStringLiteral("Integration Time"));
            NEW(FlashIntegrationTimeUD, FlashSetupIntTimeGB);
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
            flash_integration_units_buttons = new QButtonGroup(this);
            flash_integration_units_buttons->setObjectName(QStringLiteral("flash_integration_units_buttons"));
            flash_integration_units_buttons->addButton(FlashIntegrationTimeMSButton);
            flash_integration_units_buttons->addButton(FlashIntegrationTimeSecButton);
            FlashIntegrationTimeMSButton->setChecked(true);
            v->addWidget(FlashSetupIntTimeLabel, 0, 0);
            v->addWidget(FlashIntegrationTimeUD, 0, 1);
            v->addWidget(FlashSetupIntUnitsPanel, 1, 0, 1, 2);
        }
        NEW(FlashSignalSensitivityGB, content);
        FlashSignalSensitivityGB->setTitle(QStringLiteral("Range and Sensitivity Settings"));
        FlashSignalSensitivityGB->setFixedSize(s.size(235, 99));
        {
            auto* v = new QVBoxLayout(FlashSignalSensitivityGB);
            NEW(FlashSetupAutoSetButton, FlashSignalSensitivityGB);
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
            FlashSaveOnlyAboveMinCB->setText(QStringLiteral("Only Save Above Minimum Light Level"));
            v->addWidget(FlashSaveOnlyAboveMinCB);
        }
        column->addWidget(FlashSetupIntTimeGB);
        column->addWidget(FlashSignalSensitivityGB);
        column->addWidget(FlashDataCaptureOptionsGB);
        column->addStretch();
        page->addLayout(column);
        page->addStretch();
    }
    MainTabControl->addTab(FlashSetupTab, QStringLiteral("Flash Setup"));

    auto error_label = [&](QLabel* l, const QString& text) {
        plain_label(l, text);
        l->setFont(bold_825);
        fill_background(l, Qt::red);
        set_text_colour(l, Qt::yellow);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->hide();
    };
    auto capture_button = [&](QPushButton* b, const QString& text) {
        b->setText(text);
        b->setFixedSize(s.size(86, 48));
        set_button_colour(b, light_control);
    };
    auto coloured_group = [&](QGroupBox* g, const QString& title, const QColor& colour, int w) {
        g->setTitle(title);
        fill_background(g, colour);
        g->setFixedSize(s.size(w, 68));
        auto* h = new QHBoxLayout(g);
        h->setContentsMargins(s.x(6), s.y(1), s.x(6), s.y(3));
        return h;
    };

    // Page "Flash Capture"
    NEW(FlashCaptureTab, MainTabControl);
    {
        QWidget* content = scrolling_content(FlashCaptureTab);
        auto* page = new QVBoxLayout(content);
        page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
        auto* top = new QHBoxLayout;
        NEW(CaptureSelectedDeviceGB, content);
        auto* sel =
            coloured_group(CaptureSelectedDeviceGB, QStringLiteral("Selected Device"), light_green, 193);
        capture_button(NEW(FlashCaptureButton, CaptureSelectedDeviceGB), QStringLiteral("Capture\r\nOnce"));
        capture_button(NEW(FlashCaptureRepeatedButton, CaptureSelectedDeviceGB),
                       QStringLiteral("Start\r\nRepeated\r\nCapture"));
        sel->addWidget(FlashCaptureButton);
        sel->addWidget(FlashCaptureRepeatedButton);
        FlashCaptureSaveToFileButton = new CaptionButton(content);
        FlashCaptureSaveToFileButton->setObjectName(QStringLiteral("FlashCaptureSaveToFileButton"));
        FlashCaptureSaveToFileButton->setText(QStringLiteral("Start Saving To File"));
        FlashCaptureSaveToFileButton->setFixedSize(s.size(86, 48));
        NEW(FlashCaptureAutoFilenameCB, content);
        FlashCaptureAutoFilenameCB->setText(QStringLiteral("Auto-Filename"));
        FlashCaptureAutoFilenameCB->setChecked(true);
        NEW(CaptureCheckedDevicesGB, content);
        auto* chk =
            coloured_group(CaptureCheckedDevicesGB, QStringLiteral("All Checked Devices"), light_yellow, 192);
        capture_button(NEW(FlashCaptureAllButton, CaptureCheckedDevicesGB),
                       QStringLiteral("Capture\r\nOnce"));
        capture_button(NEW(FlashCaptureAllRepeatedButton, CaptureCheckedDevicesGB),
                       QStringLiteral("Start\r\nRepeated\r\nCapture"));
        chk->addWidget(FlashCaptureAllButton);
        chk->addWidget(FlashCaptureAllRepeatedButton);
        top->addWidget(CaptureSelectedDeviceGB);
        top->addStretch();
        top->addWidget(FlashCaptureSaveToFileButton);
        top->addWidget(FlashCaptureAutoFilenameCB);
        top->addStretch();
        top->addWidget(CaptureCheckedDevicesGB);
        page->addLayout(top);

        error_label(NEW(FlashCaptureErrorLabel, content),
                    QStringLiteral("Trigger not sensed within timeout period on one or more devices"));
        FlashCaptureErrorLabel->setFixedHeight(s.y(17));
        page->addWidget(FlashCaptureErrorLabel);

        NEW(FlashResultsDGV, content);
        const auto header = [](results_column c) { return QString::fromLatin1(results_column_headers[c]); };
        FlashResultsDGV_model = new TableModel(FlashResultsDGV);
        FlashResultsDGV_model->setObjectName(QStringLiteral("FlashResultsDGV_model"));
        setup_grid(FlashResultsDGV, FlashResultsDGV_model,
                   {{QStringLiteral("FlashResultsMeterCol"), header(meter_column), false},
                    {QStringLiteral("FlashResultsAverageCol"), header(average_column), true},
                    {QStringLiteral("FlashResultsPeakCol"), header(peak_column), true},
                    {QStringLiteral("FlashResultsIntegralCol"), header(integral_column), true},
                    {QStringLiteral("FlashResultsTimeOver10Col"), header(time_over_10_column), true},
                    {QStringLiteral("FlashResultsPeakPercCol"), header(percent_column), true},
                    {QStringLiteral("FlashResultsRange"), header(range_column), false},
                    {QStringLiteral("FlashResultsSensitivity"), header(sensitivity_column), false}},
                   QStringLiteral("Flash Capture Results"));
        FlashResultsDGV->horizontalHeader()->setDefaultSectionSize(s.x(80));
        // "Time over 10% of Peak" wraps onto two lines in its 80-pixel column.
        FlashResultsDGV->horizontalHeader()->setMinimumHeight(FlashResultsDGV->fontMetrics().height() * 2 +
                                                              s.y(8));
        FlashResultsDGV->setMinimumSize(s.size(689, 326));
        page->addWidget(FlashResultsDGV, 1);
    }
    MainTabControl->addTab(FlashCaptureTab, QStringLiteral("Flash Capture"));

    // Page "Flash Profile"
    NEW(FlashProfileTab, MainTabControl);
    {
        QWidget* content = scrolling_content(FlashProfileTab);
        auto* page = new QVBoxLayout(content);
        page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
        auto* top = new QHBoxLayout;
        NEW(FlashProfileSelectedDeviceGB, content);
        auto* sel =
            coloured_group(FlashProfileSelectedDeviceGB, QStringLiteral("Selected Device"), light_green, 125);
        capture_button(NEW(CapturePlusProfileSelectedButton, FlashProfileSelectedDeviceGB),
                       QStringLiteral("Capture +\r\nProfile\r"));
        sel->addWidget(CapturePlusProfileSelectedButton, 0, Qt::AlignCenter);
        FlashProfileSaveToFileButton = new CaptionButton(content);
        FlashProfileSaveToFileButton->setObjectName(QStringLiteral("FlashProfileSaveToFileButton"));
        FlashProfileSaveToFileButton->setText(QStringLiteral("Save Data To File"));
        FlashProfileSaveToFileButton->setFixedSize(s.size(86, 48));
        auto* options = new QVBoxLayout;
        NEW(FlashProfileAutoFilenameCB, content);
        FlashProfileAutoFilenameCB->setText(QStringLiteral("Auto-Filename"));
        FlashProfileAutoFilenameCB->setChecked(true);
        NEW(FlashProfileDataTableNoteLabel, content);
        plain_label(FlashProfileDataTableNoteLabel, QStringLiteral("Note: Scroll down to see data table."));
        FlashProfileDataTableNoteLabel->setWordWrap(true);
        FlashProfileDataTableNoteLabel->setFixedSize(s.size(100, 32));
        options->addWidget(FlashProfileAutoFilenameCB);
        options->addWidget(FlashProfileDataTableNoteLabel);
        NEW(FlashProfileCheckedDevicesGB, content);
        auto* chk = coloured_group(FlashProfileCheckedDevicesGB, QStringLiteral("All Checked Devices"),
                                   light_yellow, 125);
        capture_button(NEW(CapturePlusProfileCheckedButton, FlashProfileCheckedDevicesGB),
                       QStringLiteral("Capture +\r\nProfile\r"));
        chk->addWidget(CapturePlusProfileCheckedButton, 0, Qt::AlignCenter);
        top->addWidget(FlashProfileSelectedDeviceGB);
        top->addStretch();
        top->addWidget(FlashProfileSaveToFileButton);
        top->addLayout(options);
        top->addStretch();
        top->addWidget(FlashProfileCheckedDevicesGB);
        page->addLayout(top);

        error_label(NEW(FlashProfileErrorLabel, content),
                    QStringLiteral("Trigger not sensed within timeout period on one or more devices"));
        FlashProfileErrorLabel->setFixedHeight(s.y(19));
        page->addWidget(FlashProfileErrorLabel);
        NEW(FlashProfileInfoLabel, content);
        plain_label(
            FlashProfileInfoLabel,
            QStringLiteral("Warning: Data points below Minimum Light Level may have been omitted (see "
                           "Flash Setup).  Relative time scale may be skewed."));
        fill_background(FlashProfileInfoLabel, info_blue);
        set_text_colour(FlashProfileInfoLabel, Qt::white);
        FlashProfileInfoLabel->setFixedHeight(s.y(19));
        FlashProfileInfoLabel->hide();
        page->addWidget(FlashProfileInfoLabel);

        NEW(FlashProfileChart, content);
        FlashProfileChart->add_series(QStringLiteral("Series1"));
        FlashProfileChart->setAccessibleName(QStringLiteral("Flash Profile Chart"));
        FlashProfileChart->setFixedHeight(s.y(336));
        FlashProfileChart->setMinimumWidth(s.x(648));
        page->addWidget(FlashProfileChart);

        NEW(FlashProfileDGV, content);
        FlashProfileDGV_model = new TableModel(FlashProfileDGV);
        FlashProfileDGV_model->setObjectName(QStringLiteral("FlashProfileDGV_model"));
        setup_grid(FlashProfileDGV, FlashProfileDGV_model,
                   {{QStringLiteral("FlashProfileDGVTimeCol"), QStringLiteral("Time (secs)"), true},
                    {QStringLiteral("FlashProfileDGVDeviceCol1"), QStringLiteral("Device 1"), true}},
                   QStringLiteral("Flash Profile Data"));
        FlashProfileDGV->setFixedHeight(s.y(150));
        FlashProfileDGV->setMinimumWidth(s.x(664));
        page->addWidget(FlashProfileDGV);
        page->addStretch();
    }
    MainTabControl->addTab(FlashProfileTab, QStringLiteral("Flash Profile"));

    // Page "Repeating Profile Setup" (does not scroll)
    NEW(RepeatingProfileSetupTab, MainTabControl);
    {
        auto* g = new QGridLayout(RepeatingProfileSetupTab);
        g->setContentsMargins(s.x(18), s.y(19), s.x(12), s.y(6));
        g->setHorizontalSpacing(s.x(12));
        g->setVerticalSpacing(s.y(14));
        auto setup_row = [&](int row, QLabel* label, const QString& text, QWidget* input) {
            plain_label(label, text);
            name_by_label(label, input);
            g->addWidget(label, row, 0);
            g->addWidget(input, row, 1);
        };
        make_drop_down(NEW(getpeak_type_cb, RepeatingProfileSetupTab),
                       {QStringLiteral("Rise"), QStringLiteral("Fall")});
        getpeak_type_cb->setCurrentIndex(0);
        setup_row(0, NEW(label2, RepeatingProfileSetupTab),
                  QStringLiteral("Capture Rising or Falling Profile"), getpeak_type_cb);
        set_spin(NEW(getpeak_factor_ud, RepeatingProfileSetupTab), 2, 100, 5);
        setup_row(1, NEW(label3, RepeatingProfileSetupTab),
                  QStringLiteral("Rise (Multiplier) or Fall (Divisor), 2 - 100"), getpeak_factor_ud);
        set_spin(NEW(getpeak_timeout_secs_ud, RepeatingProfileSetupTab), 0, 100, 5);
        setup_row(2, NEW(label4, RepeatingProfileSetupTab),
                  QStringLiteral("Capture Timeout, 0 (never) - 100 sec"), getpeak_timeout_secs_ud);
        set_spin(NEW(getpeak_capture_count_ud, RepeatingProfileSetupTab), 1, 1000, 1);
        setup_row(3, NEW(label5, RepeatingProfileSetupTab), QStringLiteral("Capture Count, 1 - 1000"),
                  getpeak_capture_count_ud);
        set_spin(NEW(getpeak_capture_time_ms_ud, RepeatingProfileSetupTab), 5, 1000, 50);
        setup_row(4, NEW(label6, RepeatingProfileSetupTab),
                  QStringLiteral("Capture Time per Count (ms), 5-1000"), getpeak_capture_time_ms_ud);
        plain_label(NEW(label10, RepeatingProfileSetupTab),
                    QStringLiteral("Note: Rise is used to capture peak, i.e. rise and fall."));
        plain_label(NEW(label8, RepeatingProfileSetupTab),
                    QStringLiteral("Example: 5 = rise 5x to capture rise, or fall to 1/5 to capture fall"));
        plain_label(
            NEW(label9, RepeatingProfileSetupTab),
            QStringLiteral("Note: In addition to Capture Time approximately 0.5 sec is required for data "
                           "download between captures"));
        label9->setWordWrap(true);
        label9->setFixedSize(s.size(287, 32));
        g->addWidget(label10, 0, 2);
        g->addWidget(label8, 1, 2);
        g->addWidget(label9, 4, 2);
        g->setColumnStretch(2, 1);
        g->setRowStretch(5, 1);
    }
    MainTabControl->addTab(RepeatingProfileSetupTab, QStringLiteral("Repeating Profile Setup"));

    // Page "Repeating Profile"
    NEW(RepeatingProfileTab, MainTabControl);
    {
        QWidget* content = scrolling_content(RepeatingProfileTab);
        auto* page = new QHBoxLayout(content);
        page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
        auto* main_column = new QVBoxLayout;
        auto* top = new QHBoxLayout;
        NEW(groupBox2, content);
        auto* sel = coloured_group(groupBox2, QStringLiteral("Selected Device"), light_green, 125);
        capture_button(NEW(getpeak_selected_button, groupBox2), QStringLiteral("Capture +\r\nProfile\r"));
        sel->addWidget(getpeak_selected_button, 0, Qt::AlignCenter);
        RepeatingProfileSaveToFileButton = new CaptionButton(content);
        RepeatingProfileSaveToFileButton->setObjectName(QStringLiteral("RepeatingProfileSaveToFileButton"));
        RepeatingProfileSaveToFileButton->setText(QStringLiteral("Save Data To File"));
        RepeatingProfileSaveToFileButton->setFixedSize(s.size(86, 48));
        auto* options = new QVBoxLayout;
        NEW(RepeatingProfileAutoFilenameCB, content);
        RepeatingProfileAutoFilenameCB->setText(QStringLiteral("Auto-Filename"));
        RepeatingProfileAutoFilenameCB->setChecked(true);
        NEW(label7, content);
        plain_label(label7, QStringLiteral("Note: Scroll down to see data table."));
        label7->setWordWrap(true);
        label7->setFixedSize(s.size(100, 32));
        options->addWidget(RepeatingProfileAutoFilenameCB);
        options->addWidget(label7);
        top->addWidget(groupBox2);
        top->addWidget(RepeatingProfileSaveToFileButton);
        top->addLayout(options);
        top->addStretch();
        main_column->addLayout(top);

        error_label(NEW(getpeak_error_label, content),
                    QStringLiteral("Trigger not sensed within timeout period"));
        getpeak_error_label->setFixedHeight(s.y(19));
        getpeak_error_label->setCursor(Qt::BusyCursor);
        main_column->addWidget(getpeak_error_label);

        NEW(getpeak_chart_1, content);
        getpeak_chart_1->add_series(QStringLiteral("Series1"));
        getpeak_chart_1->setAccessibleName(QStringLiteral("Repeating Profile Chart"));
        getpeak_chart_1->setFixedHeight(s.y(336));
        getpeak_chart_1->setMinimumWidth(s.x(537));
        main_column->addWidget(getpeak_chart_1);

        NEW(getpeak_dgv, content);
        getpeak_dgv_model = new TableModel(getpeak_dgv);
        getpeak_dgv_model->setObjectName(QStringLiteral("getpeak_dgv_model"));
        setup_grid(getpeak_dgv, getpeak_dgv_model,
                   {{QStringLiteral("dataGridViewTextBoxColumn1"), QStringLiteral("Time (secs)"), true},
                    {QStringLiteral("dataGridViewTextBoxColumn2"), QStringLiteral("Device 1"), true}},
                   QStringLiteral("Repeating Profile Data"));
        getpeak_dgv->setFixedHeight(s.y(150));
        getpeak_dgv->setMinimumWidth(s.x(537));
        main_column->addWidget(getpeak_dgv);
        main_column->addStretch();
        page->addLayout(main_column, 1);

        auto* side = new QVBoxLayout;
        auto light_button = [&](QPushButton* b, const QString& text) {
            b->setText(text);
            b->setFixedSize(s.size(145, 27));
            side->addWidget(b);
        };
        light_button(NEW(getpeak_high_light_button, content), QStringLiteral("High Light Level"));
        set_button_colour(getpeak_high_light_button, light_coral);
        light_button(NEW(getpeak_med_light_button, content), QStringLiteral("Medium Light Level"));
        light_button(NEW(getpeak_low_light_button, content), QStringLiteral("Low Light Level"));
        side->addSpacing(s.y(12));
        auto result_box = [&](QLabel* label, const QString& text, QLineEdit* box) {
            plain_label(label, text);
            box->setFixedWidth(s.x(100));
            name_by_label(label, box);
            side->addWidget(label);
            side->addWidget(box);
            side->addSpacing(s.y(6));
        };
        result_box(NEW(getpeak_integral_label, content), QStringLiteral("Integral (all peaks)"),
                   NEW(getpeak_integral_tb, content));
        result_box(NEW(getpeak_num_peaks_label, content), QStringLiteral("Number of Peaks"),
                   NEW(getpeaks_num_peaks_tb, content));
        result_box(NEW(getpeaks_frequency_label, content), QStringLiteral("Frequency of Peaks"),
                   NEW(getpeaks_frequency_tb, content));
        side->addStretch();
        page->addLayout(side);
    }
    MainTabControl->addTab(RepeatingProfileTab, QStringLiteral("Repeating Profile"));
    build_live_trend_controls(); // the sixth page "Live Trend", and the flash statistics
    MainTabControl->setCurrentIndex(0);

    // ---- message panel: in front of the Selected Device panel while shown ----
    NEW(DefaultMessagePanel, right);
    DefaultMessagePanel->setFrameShape(QFrame::Box);
    DefaultMessagePanel->setLineWidth(1);
    fill_background(DefaultMessagePanel, light_grey);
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
    DefaultMessagePanel->raise();

    splitContainer1->addWidget(left);
    splitContainer1->addWidget(right);
    splitContainer1->setStretchFactor(0, 0);
    splitContainer1->setStretchFactor(1, 1);

    // Client area 934 x 613 in base units, at the screen's top left corner.
    resize(s.size(934, 613));
    move(0, 0);
    splitContainer1->setSizes({s.x(202), width() - s.x(202)});
}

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
    connect(reconnectLostMetersToolStripMenuItem, &QAction::toggled, this,
            [this](bool on) { reconnectLostMetersToolStripMenuItem_Toggled(on); });
    connect(rescanForMetersToolStripMenuItem, &QAction::triggered, this,
            [this] { rescanForMetersToolStripMenuItem_Click(); });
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
    connect(DeviceTreeView, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* node) { DeviceTreeView_AfterCheck(node); });
    connect(DeviceTreeView, &QWidget::customContextMenuRequested, this,
            &Form1::show_device_tree_context_menu);
    // From the keyboard, the menu key and Shift+F10 open the menu at the current node.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, DeviceTreeView);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (QTreeWidgetItem* node = DeviceTreeView->currentItem()) {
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
    connect(selected_device_5V_bias_CB, &QCheckBox::toggled, this,
            [this](bool checked) { selected_device_5V_bias_CB_CheckedChanged(checked); });
    connect(MainDataDisplayButton, &QPushButton::clicked, this, [this] { MainDataDisplayButton_Click(); });
    connect(MainFactorSelectUD, &QSpinBox::valueChanged, this,
            [this](int value) { MainFactorSelectUD_ValueChanged(value); });
    connect(SelectedDeviceRangeSelectionCB, &QComboBox::currentIndexChanged, this,
            [this](int index) { SelectedDeviceRangeSelectionCB_SelectedIndexChanged(index); });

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

void Form1::show_device_tree_context_menu(const QPoint& pos) {
    // The menu belongs to the nodes: it opens over a node only.
    QTreeWidgetItem* node = DeviceTreeView->itemAt(pos);
    if (node == nullptr) {
        return;
    }
    DeviceTreeContextMenu->popup(DeviceTreeView->viewport()->mapToGlobal(pos));
}

} // namespace Brellan
