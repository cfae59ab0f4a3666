// The Qt dialogs as the user meets them: message boxes without title and with plain text, the
// Yes/No question, the save dialog's title and filter, the open dialog's folder and filters. Each dialog is
// inspected while it is open.
#include "app/qt_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Brellan::qt_dialogs;

// Runs `inspect` on the modal dialog once it is open; the inspection closes it.
void when_open(std::function<void(QWidget*)> inspect) {
    // The timer must outlive this function, because the dialog opens only after it has returned.
    // It therefore has no parent and is released by the tick that finds the dialog. Call this
    // before the dialog call, which blocks until the dialog is closed.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Timer and inspection are captured by value, since both are used after this function has
    // returned.
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before the inspection, so that events handled during it cannot start a
            // second one. The timer is still emitting its signal here, hence deleteLater() and not
            // delete.
            timer->stop();
            timer->deleteLater();
            inspect(modal);
        }
    });
    timer->start();
}

// A carriage return and a line feed side by side, in either order, count as one break; two equal
// characters count as two. So "\r\n\r\n" gives two line feeds, and a lone or trailing "\r" gives
// one. Markup and "&" pass unchanged.
TEST(QtDialogs, LineBreaksShowOnceEach) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Error setting bias.  \r\nVerify", "Error setting bias.  \nVerify"},
        {"Read or Write Error.\n\rCheck", "Read or Write Error.\nCheck"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"a\n\nb", "a\n\nb"},
        {"a\rb\r", "a\nb\n"},
        {"plain <b>text</b> & more", "plain <b>text</b> & more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qt_dialogs::displayed_text(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown))
            << c.text;
    }
}

TEST(QtDialogs, MessageBoxHasNoTitleAnOkButtonAndPlainText) {
    qt_dialogs d;
    bool inspected = false;
    // Capturing by reference works because show_message returns only after the box is closed, so
    // the locals are still alive when the timer fires.
    when_open([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->windowTitle().isEmpty());
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The tags stay visible as typed, while the "\r\n" passed in has become a single "\n".
        EXPECT_EQ(box->text(), QStringLiteral("<i>Meter</i>\nsecond line"));
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        // Set before the click that ends show_message; if no box was ever inspected, the flag
        // stays false and the last check fails.
        inspected = true;
        box->button(QMessageBox::Ok)->click();
    });
    d.show_message(QStringLiteral("<i>Meter</i>\r\nsecond line"));
    EXPECT_TRUE(inspected);
}

TEST(QtDialogs, QuestionHasTheQuestionIconItsCaptionAndAnswersYesOrNo) {
    qt_dialogs d;
    // Each round arms a new inspection, as one when_open call serves a single dialog.
    for (const bool yes : {true, false}) {
        when_open([yes](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Auto-Set Fixed Range Selection"));
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(d.ask_yes_no(QStringLiteral("Auto-Set Fixed Range Selection"), QStringLiteral("Continue?")),
                  yes);
    }
}

TEST(QtDialogs, SaveDialogIsTitledAndFiltersCsvFiles) {
    qt_dialogs d;
    bool inspected = false;
    when_open([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save File"));
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Comma Separated Value File (*.csv)")});
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        inspected = true;
        // Rejecting is the user's Cancel, which must come back as no name at all.
        dialog->reject();
    });
    EXPECT_EQ(d.ask_save_file_name(QDir::tempPath(), QStringLiteral("Flash Profile.csv")), std::nullopt);
    EXPECT_TRUE(inspected);
}

TEST(QtDialogs, OpenDialogStartsInTheFolderFiltersAndReturnsTheChosenFile) {
    qt_dialogs d;
    const QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.path();
    const QString file = folder + QStringLiteral("/broker-ca.pem");
    QFile f(file);
    // The file has to exist on disk, because the dialog accepts only existing files.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Cancel comes first, then a choice, both through the same qt_dialogs object.
    for (const bool choose : {false, true}) {
        bool inspected = false;
        when_open([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose the CA File"));
            EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("Certificate Files (*.pem *.crt)"),
                                                          QStringLiteral("All Files (*)")}));
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link.
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder).canonicalPath());
            inspected = true;
            if (choose) {
                // What the user does: types the name into the dialog's box and presses Open.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // Checked by hand, because an ASSERT would leave the lambda with the dialog open
                // and ask_open_file_name would never return.
                if (name == nullptr) {
                    ADD_FAILURE() << "no file name box";
                    dialog->reject();
                    return;
                }
                // A bare name is resolved against the dialog's current folder, so the path
                // returned also depends on the starting folder.
                name->setText(QStringLiteral("broker-ca.pem"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
            } else {
                dialog->reject();
            }
        });
        // The ";;" separates the filters, so this one string becomes the two entries checked
        // above.
        const std::optional<QString> chosen =
            d.ask_open_file_name(QStringLiteral("Choose the CA File"), folder,
                                 QStringLiteral("Certificate Files (*.pem *.crt);;All Files (*)"));
        EXPECT_TRUE(inspected);
        if (choose) {
            // An ASSERT, since the next line dereferences the optional.
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
        } else {
            EXPECT_EQ(chosen, std::nullopt);
        }
    }
}

} // namespace
