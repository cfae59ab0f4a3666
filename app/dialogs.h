// Every message box, Yes/No question and file dialog of the window goes through this interface,
// so tests can install a fake that records the texts and answers as scripted.
#pragma once

#include <QString>
#include <optional>

namespace Brellan {

class dialogs {
public:
    virtual ~dialogs() = default;
    // Modal message box: no title, one OK button, the text shown as plain text.
    virtual void show_message(const QString& text) = 0;
    // Modal Yes/No question with the question icon and the caption as its title; true for Yes.
    virtual bool ask_yes_no(const QString& caption, const QString& text) = 0;
    // Save-file dialog titled "Save File" with the filter "Comma Separated Value File (*.csv)";
    // nullopt when the user cancels.
    virtual std::optional<QString> ask_save_file_name(const QString& initial_folder,
                                                      const QString& initial_name) = 0;
    // Save-file dialog for a chart picture, titled "Save Chart As" with the filters PNG, SVG and PDF;
    // the name it returns ends in the chosen format's extension, and a file of that name that exists
    // has been confirmed for replacing. nullopt when the user cancels.
    virtual std::optional<QString> ask_save_picture_name(const QString& initial_folder,
                                                         const QString& initial_name) = 0;
    // Open-file dialog for one existing file, with the caption as its title and `filter` in the form
    // QFileDialog takes ("Name (*.a *.b);;All Files (*)"), starting in `initial_folder` when it
    // exists. nullopt when the user cancels.
    virtual std::optional<QString> ask_open_file_name(const QString& caption, const QString& initial_folder,
                                                      const QString& filter) = 0;
};

} // namespace Brellan
