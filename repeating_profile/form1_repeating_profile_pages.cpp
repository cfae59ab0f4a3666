// The two repeating-profile pages: "Repeating Profile Setup" (the edge, its factor, the timeout, the
// count and the time per count, read by the run when it starts) and "Repeating Profile" (the run's
// button, the light-level buttons, the save, the chart, the result boxes and the data grid).
#include "app/caption_button.h"
#include "app/chart_widget.h"
#include "app/form1.h"
#include "app/form1_page_layout.h"
#include "app/table_model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace Brellan {

using namespace page_layout;

// Lays the settings out in a grid of label, input and note columns. Nothing is stored or sent
// here: getpeak_selected_button_Click reads the inputs when a run starts, so changing one during a
// run does not affect that run.
void Form1::build_repeating_profile_setup_page(const layout_units& u) {
    const scaler& s = u.s;
    // The one page that does not scroll: its rows always fit.
    NEW(RepeatingProfileSetupTab, MainTabControl);
    auto* g = new QGridLayout(RepeatingProfileSetupTab);
    g->setContentsMargins(s.x(18), s.y(19), s.x(12), s.y(6));
    g->setHorizontalSpacing(s.x(12));
    g->setVerticalSpacing(s.y(14));
    // Every setting goes through this helper, which keeps label and input in columns 0 and 1 of
    // the same row and leaves column 2 free for notes.
    auto setup_row = [&](int row, QLabel* label, const QString& text, QWidget* input) {
        plain_label(label, text);
        name_by_label(label, input);
        g->addWidget(label, row, 0);
        g->addWidget(input, row, 1);
    };
    // The order of the entries matters, because the run passes the current index, not the text, to
    // peak_multiplier and peak_run_error_text. Both compare it with peak_type_rise and treat any
    // other index as a fall.
    make_drop_down(NEW(getpeak_type_cb, RepeatingProfileSetupTab),
                   {QStringLiteral("Rise"), QStringLiteral("Fall")});
    getpeak_type_cb->setCurrentIndex(0);
    setup_row(0, NEW(label2, RepeatingProfileSetupTab), QStringLiteral("Capture Rising or Falling Profile"),
              getpeak_type_cb);
    // Factor 5 becomes a multiplier of 5 for Rise and 1/5 = 0.2 for Fall. The lower limit of 2
    // also keeps that division away from zero.
    set_spin(NEW(getpeak_factor_ud, RepeatingProfileSetupTab), 2, 100, 5);
    setup_row(1, NEW(label3, RepeatingProfileSetupTab),
              QStringLiteral("Rise (Multiplier) or Fall (Divisor), 2 - 100"), getpeak_factor_ud);
    // Zero is a permitted value with its own meaning, no time limit, and it travels unchanged
    // through peak_run_settings to await_startpeak_data.
    set_spin(NEW(getpeak_timeout_secs_ud, RepeatingProfileSetupTab), 0, 100, 5);
    setup_row(2, NEW(label4, RepeatingProfileSetupTab),
              QStringLiteral("Capture Timeout, 0 (never) - 100 sec"), getpeak_timeout_secs_ud);
    // At least one capture is required, as the loop of run_peak_captures would otherwise end at
    // once and report success with nothing shown.
    set_spin(NEW(getpeak_capture_count_ud, RepeatingProfileSetupTab), 1, 1000, 1);
    setup_row(3, NEW(label5, RepeatingProfileSetupTab), QStringLiteral("Capture Count, 1 - 1000"),
              getpeak_capture_count_ud);
    set_spin(NEW(getpeak_capture_time_ms_ud, RepeatingProfileSetupTab), 5, 1000, 50);
    setup_row(4, NEW(label6, RepeatingProfileSetupTab), QStringLiteral("Capture Time per Count (ms), 5-1000"),
              getpeak_capture_time_ms_ud);
    plain_label(NEW(label10, RepeatingProfileSetupTab),
                QStringLiteral("Note: Rise is used to capture peak, i.e. rise and fall."));
    plain_label(NEW(label8, RepeatingProfileSetupTab),
                QStringLiteral("Example: 5 = rise 5x to capture rise, or fall to 1/5 to capture fall"));
    plain_label(NEW(label9, RepeatingProfileSetupTab),
                QStringLiteral("Note: In addition to Capture Time approximately 0.5 sec is required for data "
                               "download between captures"));
    // The note is too long for one line, so it has to wrap within the fixed size set next. A
    // longer text needs a larger height here too.
    label9->setWordWrap(true);
    label9->setFixedSize(s.size(287, 32));
    // Each note takes the row of the setting it explains: the edge in row 0, the factor in row 1
    // and the time per count in row 4.
    g->addWidget(label10, 0, 2);
    g->addWidget(label8, 1, 2);
    g->addWidget(label9, 4, 2);
    // The note column takes the spare width and the empty row 5 the spare height, which keeps the
    // five rows together at the top. A sixth setting would need this row number moved down.
    g->setColumnStretch(2, 1);
    g->setRowStretch(5, 1);
    MainTabControl->addTab(RepeatingProfileSetupTab, QStringLiteral("Repeating Profile Setup"));
}

// Builds a wide main column (buttons, error line, chart, table) and a narrow side column (presets,
// result boxes). It must run before connect_repeating_profile_handlers, which connects these
// buttons and dereferences the chart pointer.
void Form1::build_repeating_profile_page(const layout_units& u) {
    const scaler& s = u.s;
    NEW(RepeatingProfileTab, MainTabControl);
    QWidget* content = scrolling_content(RepeatingProfileTab);
    auto* page = new QHBoxLayout(content);
    page->setContentsMargins(s.x(6), s.y(6), s.x(6), s.y(6));
    auto* main_column = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    NEW(groupBox2, content);
    auto* sel = coloured_group(u, groupBox2, QStringLiteral("Selected Device"), light_green, 125);
    capture_button(u, NEW(getpeak_selected_button, groupBox2), QStringLiteral("Capture +\r\nProfile\r"));
    sel->addWidget(getpeak_selected_button, 0, Qt::AlignCenter);
    RepeatingProfileSaveToFileButton = new CaptionButton(content);
    RepeatingProfileSaveToFileButton->setObjectName(QStringLiteral("RepeatingProfileSaveToFileButton"));
    RepeatingProfileSaveToFileButton->setText(QStringLiteral("Save Data To File"));
    RepeatingProfileSaveToFileButton->setFixedSize(s.size(86, 48));
    auto* options = new QVBoxLayout;
    NEW(RepeatingProfileAutoFilenameCB, content);
    RepeatingProfileAutoFilenameCB->setText(QStringLiteral("Auto-Filename"));
    // Checked, the save writes into the reports folder under an automatic name without asking;
    // unchecked, it opens the file dialog.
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

    // This text is only the starting one. The click handler hides the label when a run starts and,
    // after a failed run, sets the text from peak_run_error_text before showing it.
    error_label(u, NEW(getpeak_error_label, content),
                QStringLiteral("Trigger not sensed within timeout period"));
    getpeak_error_label->setFixedHeight(s.y(19));
    getpeak_error_label->setCursor(Qt::BusyCursor);
    main_column->addWidget(getpeak_error_label);

    NEW(getpeak_chart_1, content);
    // A placeholder for the empty page: capture_peak removes all series at its start, and
    // getpeak::add_series creates "Series1" again for the first meter.
    getpeak_chart_1->add_series(QStringLiteral("Series1"));
    getpeak_chart_1->setAccessibleName(QStringLiteral("Repeating Profile Chart"));
    getpeak_chart_1->setFixedHeight(s.y(336));
    getpeak_chart_1->setMinimumWidth(s.x(537));
    main_column->addWidget(getpeak_chart_1);

    NEW(getpeak_dgv, content);
    getpeak_dgv_model = new TableModel(getpeak_dgv);
    getpeak_dgv_model->setObjectName(QStringLiteral("getpeak_dgv_model"));
    // These headers stand until the first good capture. build_flash_profile_table then keeps the
    // time column as defined here and replaces "Device 1" with one column per meter id.
    setup_grid(getpeak_dgv, getpeak_dgv_model,
               {{QStringLiteral("dataGridViewTextBoxColumn1"), QStringLiteral("Time (secs)"), true},
                {QStringLiteral("dataGridViewTextBoxColumn2"), QStringLiteral("Device 1"), true}},
               QStringLiteral("Repeating Profile Data"));
    getpeak_dgv->setFixedHeight(s.y(150));
    getpeak_dgv->setMinimumWidth(s.x(537));
    main_column->addWidget(getpeak_dgv);
    main_column->addStretch();
    // Only the main column has a stretch factor, so a wider window widens the chart and table
    // while the side column keeps its width.
    page->addLayout(main_column, 1);

    auto* side = new QVBoxLayout;
    // The buttons appear from top to bottom in the order of the calls below.
    auto light_button = [&](QPushButton* b, const QString& text) {
        b->setText(text);
        b->setFixedSize(s.size(145, 27));
        side->addWidget(b);
    };
    light_button(NEW(getpeak_high_light_button, content), QStringLiteral("High Light Level"));
    // The colour alone selects nothing. This function leaves pr_getpeaks_res_num untouched, so
    // that member's starting value has to be the high-light resistor for the painted button to
    // tell the truth.
    set_button_colour(getpeak_high_light_button, light_coral);
    light_button(NEW(getpeak_med_light_button, content), QStringLiteral("Medium Light Level"));
    light_button(NEW(getpeak_low_light_button, content), QStringLiteral("Low Light Level"));
    side->addSpacing(s.y(12));
    // Adds a label, its box and a small gap to the side column. getpeak::show_capture rewrites the
    // three boxes after every good capture, the frequency reading "N/A" until there are two
    // pulses.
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
    // addTab appends, so the order in which the page builders are called decides the order of the
    // tabs.
    MainTabControl->addTab(RepeatingProfileTab, QStringLiteral("Repeating Profile"));
}

} // namespace Brellan
