// The help window: its seventeen lines exactly, a fresh text in every window, any number open.
#include "app/help_form_1.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// The lines as the window must show them; a trailing blank is part of its line.
const char* const expected_lines[17] = {
    "A note on Brellan App usage:",
    "",
    "The Flash Setup, Flash Capture, and Flash Profile tabs utilize the device \"captureflash\"",
    "functionality to capture light levels as quickly as every 20 microseconds.  This functionality",
    "also contains multile trigger options to synchronize the start of the light capture, resulting in",
    "a very flexible capture and profiling mechanism.  This functionality allows the capture of 4096 ",
    "datapoints, with the capture time resolution inversely proportional to the integration time.  As a ",
    "result, the mechanism is well suited for capturing high-speed detail, but not capable of capturing ",
    "and integrating over longer time periods. ",
    "",
    "The Repeating Profile Setup and Repeating Profile tabs use the device \"getpeak\" functionality ",
    "to capture abrupt changes in light (increases/peaks or decreases/valleys) with good time ",
    "resolution (<100us), while capturing the remainder with less time resolution (5ms).  This allows ",
    "efficient use of data capture while also providing a method to capture multiple pulses over an ",
    "unlimited amount of time.  The repeated pulse frequency is limited to about 2Hz due to overhead time ",
    "to download data between pulses.  Among other things, this method is well suited for characterizing ",
    "and validating fashing lights used for indication or safety.",
};

// Reads the text block by block. A block's text leaves out its line break, so the result compares
// with the expected lines whatever the line ending, while trailing blanks and empty lines are
// kept.
QStringList shown_lines(const Brellan::Help_Form_1& form) {
    QStringList lines;
    for (QTextBlock b = form.main_tb->document()->begin(); b.isValid(); b = b.next()) {
        lines.append(b.text());
    }
    return lines;
}

TEST(HelpForm, TextIsTheSeventeenLinesJoinedByCrLf) {
    QStringList expected;
    for (const char* line : expected_lines) {
        expected.append(QString::fromUtf8(line));
    }
    // The join puts CR LF between lines only, so the text must not end with a line break.
    EXPECT_EQ(Brellan::Help_Form_1::help_text(), expected.join(QStringLiteral("\r\n")));
}

TEST(HelpForm, TwoWindowsShowTheSameTextAndEditsAreNotKept) {
    // Created with new and never deleted here, because the window deletes itself when closed; an
    // object on the stack would be destroyed twice.
    auto* first = new Brellan::Help_Form_1;
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Help"));
    EXPECT_TRUE(first->main_tb->toPlainText().isEmpty()) << "filled when first shown";
    first->show();
    const QStringList lines = shown_lines(*first);
    // An assertion, not an expectation, since the loop below indexes 17 entries and a shorter list
    // would be read past its end.
    ASSERT_EQ(lines.size(), 17);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(lines[i], QString::fromUtf8(expected_lines[i])) << "line " << i + 1;
    }
    // The edit makes the first window differ from the original text, so the second window can
    // match only if it is filled afresh.
    QTest::keyClicks(first->main_tb, QStringLiteral("typed"));
    EXPECT_TRUE(first->main_tb->toPlainText().contains(QStringLiteral("typed")));

    auto* second = new Brellan::Help_Form_1;
    second->show();
    // The list was taken before the typing, so it still holds the unedited text.
    EXPECT_EQ(shown_lines(*second), lines);
    EXPECT_TRUE(first->isVisible());

    // Close deletes the window; the other stays open.
    QPointer<Brellan::Help_Form_1> watch = first;
    QTest::mouseClick(first->close_button, Qt::LeftButton);
    // Closing only posts the deletion, and no event loop runs here to carry it out. A null
    // receiver delivers the pending deletions of all objects; after this call first must not be
    // used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching the freed window.
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(second->isVisible());
    second->close();
}

} // namespace
