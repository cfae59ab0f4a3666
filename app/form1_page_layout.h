// What the window's frame (app/form1_layout.cpp) and the tab pages built beside their workflows share
// to lay out their controls: the base font unit, the fonts and colours of the window, and the small
// helpers that give a control its name, caption, range or anchoring.
//
// Sizes are given in the pixels of a 6 x 13 base font unit and scaled by the window's font, so the
// window keeps its proportions whatever font the desktop gives. Layouts keep the anchoring: the tree
// and the tab pages stretch with the window, the Selected Device panel stretches in width, and the All
// Checked Devices panel stays on the right edge.
#pragma once

#include "app/table_model.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Brellan::page_layout {

// Creates the control of a Form1 member and names it after the member: NEW(FlashCaptureButton, parent).
template <class W> W* make_named(W*& member, const char* name, QWidget* parent) {
    member = new W(parent);
    member->setObjectName(QLatin1String(name));
    return member;
}
#define NEW(member, parent) ::Brellan::page_layout::make_named(member, #member, parent)

inline const QColor selected_panel_green(128, 255, 128);
inline const QColor checked_panel_yellow(255, 255, 128);
inline const QColor light_green(0x90, 0xEE, 0x90);
inline const QColor light_yellow(0xFF, 0xFF, 0xE0);
inline const QColor light_grey(0xD3, 0xD3, 0xD3);
inline const QColor light_control(0xE3, 0xE3, 0xE3);
inline const QColor light_coral(0xF0, 0x80, 0x80);
inline const QColor info_blue(128, 128, 255);

// Converts the layout's base-unit pixels to the window's font.
struct scaler {
    double sx = 1;
    double sy = 1;
    int x(int px) const { return static_cast<int>(std::lround(px * sx)); }
    int y(int px) const { return static_cast<int>(std::lround(px * sy)); }
    QSize size(int w, int h) const { return {x(w), y(h)}; }
    QRect rect(int left, int top, int w, int h) const { return {x(left), y(top), x(w), y(h)}; }
};

inline scaler scaler_for(const QFont& font) {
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

inline QFont sized_font(const QFont& base, double points, bool bold) {
    QFont f(base);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The window's text font (8.25 points), its scale and the bold faces the pages use; build_controls
// makes one and hands it to every page.
struct layout_units {
    QFont base;
    scaler s;
    QFont bold_975;
    QFont bold_825;
};

inline layout_units units_for(const QFont& base) {
    return {base, scaler_for(base), sized_font(base, 9.75, true), sized_font(base, 8.25, true)};
}

inline void fill_background(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

inline void set_text_colour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

inline void set_button_colour(QAbstractButton* b, const QColor& colour) {
    QPalette p = b->palette();
    p.setColor(QPalette::Button, colour);
    b->setPalette(p);
}

inline QLabel* plain_label(QLabel* l, const QString& text) {
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

// The label beside a control names it for assistive tools: as its buddy (so the name follows the
// label's text) and as the control's accessible name.
inline void name_by_label(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    control->setAccessibleName(label->text());
}

// Editable drop-down list: text can be typed into the edit part, but only choosing a list item
// changes the chosen index. Typed text is neither inserted nor matched against the items.
inline void make_drop_down(QComboBox* box, const QStringList& items) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->addItems(items);
    box->setCurrentIndex(-1);
    // The edit part's signals are what would let typed text pick an item; the box sets the text of
    // the edit part itself when an item is chosen.
    box->lineEdit()->blockSignals(true);
}

inline void set_spin(QSpinBox* box, int minimum, int maximum, int value) {
    box->setRange(minimum, maximum);
    box->setSingleStep(1);
    box->setValue(value);
}

// A page whose content scrolls when it is larger than the page; the content widget is returned.
inline QWidget* scrolling_content(QWidget* page) {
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

inline void setup_grid(QTableView* view, TableModel* model, std::vector<TableModel::column> columns,
                       const QString& accessible_name) {
    model->set_columns(std::move(columns));
    view->setModel(model);
    view->setAccessibleName(accessible_name);
    view->horizontalHeader()->setDefaultAlignment(Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->verticalHeader()->setMinimumWidth(view->fontMetrics().horizontalAdvance(QLatin1Char('*')) + 24);
}

// The red band with yellow bold text that a capture shows when a trigger was not sensed; hidden
// until then.
inline void error_label(const layout_units& u, QLabel* l, const QString& text) {
    plain_label(l, text);
    l->setFont(u.bold_825);
    fill_background(l, Qt::red);
    set_text_colour(l, Qt::yellow);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->hide();
}

// A capture button of the coloured "Selected Device" and "All Checked Devices" groups.
inline void capture_button(const layout_units& u, QPushButton* b, const QString& text) {
    b->setText(text);
    b->setFixedSize(u.s.size(86, 48));
    set_button_colour(b, light_control);
}

// The coloured group that holds the capture buttons of the selected or the checked meters; returns
// the row its buttons go into.
inline QHBoxLayout* coloured_group(const layout_units& u, QGroupBox* g, const QString& title,
                                   const QColor& colour, int w) {
    g->setTitle(title);
    fill_background(g, colour);
    g->setFixedSize(u.s.size(w, 68));
    auto* h = new QHBoxLayout(g);
    h->setContentsMargins(u.s.x(6), u.s.y(1), u.s.x(6), u.s.y(3));
    return h;
}

} // namespace Brellan::page_layout
