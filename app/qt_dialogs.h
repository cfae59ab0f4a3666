// The dialogs of the running program: Qt message boxes and file dialogs.
#pragma once

#include "app/dialogs.h"

class QWidget;

namespace Brellan {

class qt_dialogs final : public dialogs {
public:
    // Dialogs open centred over `parent` (may be null).
    explicit qt_dialogs(QWidget* parent = nullptr) : parent_(parent) {}

    void show_message(const QString& text) override;
    bool ask_yes_no(const QString& caption, const QString& text) override;
    std::optional<QString> ask_save_file_name(const QString& initial_folder,
                                              const QString& initial_name) override;
    std::optional<QString> ask_save_picture_name(const QString& initial_folder,
                                                 const QString& initial_name) override;
    std::optional<QString> ask_open_file_name(const QString& caption, const QString& initial_folder,
                                              const QString& filter) override;

    // The text of a message as the box shows it. The messages break lines with a carriage return and a
    // line feed ("\r\n", "\n\r" in one message); each such pair, and a lone "\r" or "\n", is one break.
    static QString displayed_text(const QString& text);

private:
    QWidget* parent_;
};

} // namespace Brellan
