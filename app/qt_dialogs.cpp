/*
 * Builds a fresh modal dialog over the same parent window for each question and returns once the
 * user has answered. Message texts first pass through displayed_text, which evens out their line
 * ends, and are shown as plain text. The file questions turn a cancel or an empty choice into
 * nullopt, so a caller that gets a value has a path to use. The parent pointer is the one thing
 * the calls share; no answer is remembered between them.
 */
#include "app/qt_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace Brellan {

// Walks the text once and writes one "\n" per break. Two equal characters are two breaks, so
// "a\r\n\r\nb" becomes "a\n\nb" and the blank line survives.
QString qt_dialogs::displayed_text(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            // A pair of different line-end characters is one break.
            if (i + 1 < text.size()) {
                const QChar next = text.at(i + 1);
                if ((next == u'\r' || next == u'\n') && next != c) {
                    ++i;
                }
            }
            shown.append(u'\n');
        } else {
            shown.append(c);
        }
    }
    return shown;
}

void qt_dialogs::show_message(const QString& text) {
    QMessageBox box(parent_);
    box.setWindowTitle(QString());
    box.setIcon(QMessageBox::NoIcon);
    // Meter ids and descriptions may hold '<' or '&': never let Qt guess rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(displayed_text(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

// Yes is the default button, so Enter confirms. Any result other than Yes counts as a refusal.
bool qt_dialogs::ask_yes_no(const QString& caption, const QString& text) {
    QMessageBox box(parent_);
    box.setWindowTitle(caption);
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(displayed_text(text));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> qt_dialogs::ask_save_file_name(const QString& initial_folder,
                                                      const QString& initial_name) {
    // filePath only joins the two parts, "/data" and "log.csv" giving "/data/log.csv"; it does not
    // check that the folder exists.
    const QString start =
        initial_folder.isEmpty() ? initial_name : QDir(initial_folder).filePath(initial_name);
    const QString chosen = QFileDialog::getSaveFileName(parent_, QStringLiteral("Save File"), start,
                                                        QStringLiteral("Comma Separated Value File (*.csv)"));
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

std::optional<QString> qt_dialogs::ask_save_picture_name(const QString& initial_folder,
                                                         const QString& initial_name) {
    const QString start =
        initial_folder.isEmpty() ? initial_name : QDir(initial_folder).filePath(initial_name);
    QFileDialog dialog(parent_, QStringLiteral("Save Chart As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension takes the chosen filter's; the dialog asks before it
    // replaces a file.
    const QStringList filters = {QStringLiteral("PNG Image (*.png)"), QStringLiteral("SVG Drawing (*.svg)"),
                                 QStringLiteral("PDF Document (*.pdf)")};
    // Must stay in the same order as the filters, because the handler below uses a filter's
    // position as the index here.
    const QStringList suffixes = {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("pdf")};
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffixes[0]);
    // Choosing the SVG filter gives index 1, so a typed "chart" is returned as "chart.svg". A
    // filter not found in the list falls back to png. The captured locals outlive the connection's
    // use, since exec runs within this function.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        const qsizetype i = filters.indexOf(filter);
        dialog.setDefaultSuffix(suffixes[i < 0 ? 0 : i]);
    });
    // A folder that has gone is not passed on; the dialog then opens in a folder of Qt's choosing,
    // with the suggested name still filled in.
    if (!initial_folder.isEmpty() && QDir(initial_folder).exists()) {
        dialog.setDirectory(initial_folder);
    }
    dialog.selectFile(initial_folder.isEmpty() ? start : initial_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

std::optional<QString> qt_dialogs::ask_open_file_name(const QString& caption, const QString& initial_folder,
                                                      const QString& filter) {
    QFileDialog dialog(parent_, caption);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Callers pass several filters in one string joined by ";;"; empty pieces are dropped, so a
    // trailing separator adds no blank entry.
    dialog.setNameFilters(filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    if (!initial_folder.isEmpty() && QDir(initial_folder).exists()) {
        dialog.setDirectory(initial_folder);
    }
    // ExistingFile mode allows a single file, so the first entry is the whole choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

} // namespace Brellan
