// A stand-in for the window's dialogs: records every text it is shown and answers as the test
// scripted. Install it with Form1::set_dialogs and keep the raw pointer to read what happened.
#pragma once

#include "app/dialogs.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Brellan::testing {

class fake_dialogs final : public dialogs {
public:
    QStringList messages;                                           // every message box, in order
    QStringList questions;                                          // every Yes/No question, in order
    QStringList question_captions;                                  // the caption of each question
    std::vector<std::pair<QString, QString>> save_requests;         // (folder, file name) of each save dialog
    std::vector<std::pair<QString, QString>> picture_save_requests; // the same for chart pictures
    struct open_request {
        QString caption, folder, filter;
    };
    std::vector<open_request> open_requests; // each open-file dialog

    std::deque<bool> yes_no_answers;                         // answered in order; No when none is left
    std::deque<std::optional<QString>> save_answers;         // answered in order; cancelled when none is left
    std::deque<std::optional<QString>> picture_save_answers; // the same for chart pictures
    std::deque<std::optional<QString>> open_answers;         // the same for open-file dialogs

    // Runs while a message box would be open, with its text: lets a test look at the window then.
    std::function<void(const QString&)> on_message;

    void show_message(const QString& text) override {
        messages.append(text);
        if (on_message) {
            on_message(text);
        }
    }

    bool ask_yes_no(const QString& caption, const QString& text) override {
        questions.append(text);
        question_captions.append(caption);
        if (yes_no_answers.empty()) {
            return false;
        }
        const bool answer = yes_no_answers.front();
        yes_no_answers.pop_front();
        return answer;
    }

    std::optional<QString> ask_save_file_name(const QString& initial_folder,
                                              const QString& initial_name) override {
        save_requests.emplace_back(initial_folder, initial_name);
        if (save_answers.empty()) {
            return std::nullopt;
        }
        const bool cancelled = !save_answers.front().has_value();
        const QString name = cancelled ? QString() : *save_answers.front();
        save_answers.pop_front();
        if (cancelled) {
            return std::nullopt;
        }
        return name;
    }

    std::optional<QString> ask_save_picture_name(const QString& initial_folder,
                                                 const QString& initial_name) override {
        picture_save_requests.emplace_back(initial_folder, initial_name);
        if (picture_save_answers.empty()) {
            return std::nullopt;
        }
        const bool cancelled = !picture_save_answers.front().has_value();
        const QString name = cancelled ? QString() : *picture_save_answers.front();
        picture_save_answers.pop_front();
        if (cancelled) {
            return std::nullopt;
        }
        return name;
    }

    std::optional<QString> ask_open_file_name(const QString& caption, const QString& initial_folder,
                                              const QString& filter) override {
        open_requests.push_back({caption, initial_folder, filter});
        if (open_answers.empty()) {
            return std::nullopt;
        }
        const bool cancelled = !open_answers.front().has_value();
        const QString name = cancelled ? QString() : *open_answers.front();
        open_answers.pop_front();
        if (cancelled) {
            return std::nullopt;
        }
        return name;
    }

    // The messages so far, then forgets them.
    QStringList take_messages() { return std::exchange(messages, {}); }
};

} // namespace Brellan::testing
