/*
 * Builds a separate help window with a text box and a Close button, placed at fixed design
 * positions that are multiplied by the size of the real font. The constructor leaves the text box
 * empty; the first show event that the program itself causes fills it from the static help text.
 * Closing the window also destroys it, so each opening needs a new object.
 */
#include "app/help_form_1.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <cmath>

namespace Brellan {

namespace {

// Sizes below are in the window's design units: 6 x 13 pixels per character cell of the default
// font. They are scaled by the real font so that the text keeps its line breaks at other font sizes.
struct font_scale {
    double x;
    double y;
    // Rounds to the nearest pixel: with an average character width of 9, x is 1.5 and px(717)
    // gives 1076 from 1075.5.
    int px(double v) const { return static_cast<int>(std::lround(v * x)); }
    int py(double v) const { return static_cast<int>(std::lround(v * y)); }
};

// A font that reports no width or height gets scale 1.0, so the window keeps its design size
// instead of collapsing to nothing.
font_scale scale_for(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double x = metrics.averageCharWidth() > 0 ? metrics.averageCharWidth() / 6.0 : 1.0;
    const double y = metrics.height() > 0 ? metrics.height() / 13.0 : 1.0;
    return {x, y};
}

} // namespace

Help_Form_1::Help_Form_1(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Help_Form_1"));
    setWindowTitle(QStringLiteral("Help"));
    // The window must be created with new, and a pointer to it is dead once it has closed. The
    // text box and the button are its children and go with it.
    setAttribute(Qt::WA_DeleteOnClose);

    // The scale comes from the window's own font, not from the 9.75 point font given to the text
    // box below.
    const font_scale s = scale_for(font());
    resize(s.px(717), s.py(470));

    main_tb = new QPlainTextEdit(this);
    main_tb->setObjectName(QStringLiteral("main_tb"));
    main_tb->setGeometry(s.px(3), s.py(2), s.px(711), s.py(427));
    QFont text_font = main_tb->font();
    text_font.setPointSizeF(9.75);
    main_tb->setFont(text_font);
    main_tb->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With both scroll bars off, the box's size decides how much text is visible at once. Longer
    // help text needs a taller box, and the window and button moved to match.
    main_tb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    main_tb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    main_tb->setAccessibleName(QStringLiteral("Help"));

    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setObjectName(QStringLiteral("close_button"));
    // The text box ends at 2 + 427 = 429, which leaves 6 units above the button; the button ends
    // at 458 of the window's 470.
    close_button->setGeometry(s.px(621), s.py(435), s.px(84), s.py(23));
    connect(close_button, &QPushButton::clicked, this, &Help_Form_1::close_button_Click);
}

QString Help_Form_1::help_text() {
    // The list is built on the first call and kept for later ones. An empty QString makes a blank
    // line between paragraphs.
    static const QStringList lines = {
        QStringLiteral("A note on Brellan App usage:"),
        QString(),
        QStringLiteral(
            "The Flash Setup, Flash Capture, and Flash Profile tabs utilize the device \"captureflash\""),
        QStringLiteral(
            "functionality to capture light levels as quickly as every 20 microseconds.  This functionality"),
        QStringLiteral("also contains multile trigger options to synchronize the start of the light capture, "
                       "resulting in"),
        QStringLiteral("a very flexible capture and profiling mechanism.  This functionality allows the "
                       "capture of 4096 "),
        QStringLiteral("datapoints, with the capture time resolution inversely proportional to the "
                       "integration time.  As a "),
        QStringLiteral("result, the mechanism is well suited for capturing high-speed detail, but not "
                       "capable of capturing "),
        QStringLiteral("and integrating over longer time periods. "),
        QString(),
        QStringLiteral("The Repeating Profile Setup and Repeating Profile tabs use the device \"getpeak\" "
                       "functionality "),
        QStringLiteral(
            "to capture abrupt changes in light (increases/peaks or decreases/valleys) with good time "),
        QStringLiteral("resolution (<100us), while capturing the remainder with less time resolution (5ms).  "
                       "This allows "),
        QStringLiteral("efficient use of data capture while also providing a method to capture multiple "
                       "pulses over an "),
        QStringLiteral("unlimited amount of time.  The repeated pulse frequency is limited to about 2Hz due "
                       "to overhead time "),
        QStringLiteral("to download data between pulses.  Among other things, this method is well suited for "
                       "characterizing "),
        QStringLiteral("and validating fashing lights used for indication or safety."),
    };
    return lines.join(QStringLiteral("\r\n"));
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They are passed over, and the flag keeps a later hide and show from setting the text
// again.
void Help_Form_1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_ && !event->spontaneous()) {
        shown_once_ = true;
        Help_Form_1_Shown();
    }
}

void Help_Form_1::Help_Form_1_Shown() {
    main_tb->setPlainText(help_text());
}

void Help_Form_1::close_button_Click() {
    close();
}

} // namespace Brellan
