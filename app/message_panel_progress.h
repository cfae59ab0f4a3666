// The window's message panel as the progress display of long downloads: DefaultLabel carries the
// text, DefaultProgressBar the count.
#pragma once

#include "meter_commands/progress_display.h"

class QLabel;
class QProgressBar;

namespace Brellan {

class message_panel_progress_display final : public progress_display {
public:
    message_panel_progress_display(QLabel* label, QProgressBar* bar) : label_(label), bar_(bar) {}

    void set_label_text(const std::string& text) override;
    void show_bar(int minimum, int maximum, int value, int step) override;
    void step_bar() override;
    void hide_bar() override;

private:
    QLabel* label_;
    QProgressBar* bar_;
    int step_ = 1;
};

} // namespace Brellan
