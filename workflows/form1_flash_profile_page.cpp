// The "Flash Profile" page: the capture + profile buttons of the selected and of the checked meters,
// the save of the profile, the error and information bands, the chart and, below it, the data grid
// (the page scrolls to reach it).
#include "app/caption_button.h"
#include "app/chart_widget.h"
#include "app/form1.h"
#include "app/form1_page_layout.h"
#include "app/table_model.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Brellan {

using namespace page_layout;

// Fills one vertical layout from top to bottom. A widget's place on the page comes from the order
// of the addWidget calls, not from the order in which the widgets are made.
void Form1::build_flash_profile_page(const layout_units& u) {
    const scaler& s = u.s;
    NEW(FlashProfileTab, MainTabControl);
    QWidget* content = scrolling_content(FlashProfileTab);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
    auto* top = new QHBoxLayout;
    NEW(FlashProfileSelectedDeviceGB, content);
    // The group's layout comes back so that the button can be centred in it; AlignCenter keeps the
    // button at its own size instead of stretching it over the group.
    auto* sel =
        coloured_group(u, FlashProfileSelectedDeviceGB, QStringLiteral("Selected Device"), light_green, 125);
    capture_button(u, NEW(CapturePlusProfileSelectedButton, FlashProfileSelectedDeviceGB),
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
    // Wrapping lets the note use the height of its fixed box, 100 by 32 units; on a single line
    // its end would be cut off.
    FlashProfileDataTableNoteLabel->setWordWrap(true);
    FlashProfileDataTableNoteLabel->setFixedSize(s.size(100, 32));
    options->addWidget(FlashProfileAutoFilenameCB);
    options->addWidget(FlashProfileDataTableNoteLabel);
    NEW(FlashProfileCheckedDevicesGB, content);
    auto* chk = coloured_group(u, FlashProfileCheckedDevicesGB, QStringLiteral("All Checked Devices"),
                               light_yellow, 125);
    capture_button(u, NEW(CapturePlusProfileCheckedButton, FlashProfileCheckedDevicesGB),
                   QStringLiteral("Capture +\r\nProfile\r"));
    chk->addWidget(CapturePlusProfileCheckedButton, 0, Qt::AlignCenter);
    top->addWidget(FlashProfileSelectedDeviceGB);
    // This stretch and the one after the options share the spare width equally, which keeps the
    // selected group at the left edge, the checked group at the right and the save controls
    // between them.
    top->addStretch();
    top->addWidget(FlashProfileSaveToFileButton);
    top->addLayout(options);
    top->addStretch();
    top->addWidget(FlashProfileCheckedDevicesGB);
    page->addLayout(top);

    error_label(u, NEW(FlashProfileErrorLabel, content),
                QStringLiteral("Trigger not sensed within timeout period on one or more devices"));
    FlashProfileErrorLabel->setFixedHeight(s.y(19));
    page->addWidget(FlashProfileErrorLabel);
    NEW(FlashProfileInfoLabel, content);
    plain_label(FlashProfileInfoLabel,
                QStringLiteral("Warning: Data points below Minimum Light Level may have been omitted (see "
                               "Flash Setup).  Relative time scale may be skewed."));
    fill_background(FlashProfileInfoLabel, info_blue);
    set_text_colour(FlashProfileInfoLabel, Qt::white);
    FlashProfileInfoLabel->setFixedHeight(s.y(19));
    // Hidden until there is something to warn about. A hidden widget takes no room in the layout,
    // so the chart and the grid move down when the band appears.
    FlashProfileInfoLabel->hide();
    page->addWidget(FlashProfileInfoLabel);

    NEW(FlashProfileChart, content);
    // Stands in the chart only until a profile is drawn. show_profile_chart gives its own first
    // series the same name and expects an emptied chart, so this one has to be cleared before that
    // call.
    FlashProfileChart->add_series(QStringLiteral("Series1"));
    FlashProfileChart->setAccessibleName(QStringLiteral("Flash Profile Chart"));
    FlashProfileChart->setFixedHeight(s.y(336));
    FlashProfileChart->setMinimumWidth(s.x(648));
    page->addWidget(FlashProfileChart);

    NEW(FlashProfileDGV, content);
    // The view is the model's parent and so deletes it; a QTableView does not own the model it
    // shows.
    FlashProfileDGV_model = new TableModel(FlashProfileDGV);
    FlashProfileDGV_model->setObjectName(QStringLiteral("FlashProfileDGV_model"));
    // These two columns are only the look before the first profile: show_profile_table replaces
    // them, with one column per meter after the time.
    setup_grid(FlashProfileDGV, FlashProfileDGV_model,
               {{QStringLiteral("FlashProfileDGVTimeCol"), QStringLiteral("Time (secs)"), true},
                {QStringLiteral("FlashProfileDGVDeviceCol1"), QStringLiteral("Device 1"), true}},
               QStringLiteral("Flash Profile Data"));
    FlashProfileDGV->setFixedHeight(s.y(150));
    FlashProfileDGV->setMinimumWidth(s.x(664));
    page->addWidget(FlashProfileDGV);
    // Takes the height left over in a tall window, so the fixed-height rows stay together at the
    // top.
    page->addStretch();
    MainTabControl->addTab(FlashProfileTab, QStringLiteral("Flash Profile"));
}

} // namespace Brellan
