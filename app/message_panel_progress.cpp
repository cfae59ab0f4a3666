#include "app/message_panel_progress.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>

namespace Brellan {

void message_panel_progress_display::set_label_text(const std::string& text) {
    label_->setText(QString::fromStdString(text));
    label_->repaint();
}

void message_panel_progress_display::show_bar(int minimum, int maximum, int value, int step) {
    bar_->setRange(minimum, std::max(minimum, maximum));
    bar_->setValue(std::clamp(value, bar_->minimum(), bar_->maximum()));
    step_ = step;
    bar_->show();
    bar_->repaint();
}

void message_panel_progress_display::step_bar() {
    // A step past either end stops at that end, as a progress bar's own step does.
    const long long next = static_cast<long long>(bar_->value()) + step_;
    bar_->setValue(static_cast<int>(std::clamp<long long>(next, bar_->minimum(), bar_->maximum())));
    bar_->repaint();
}

void message_panel_progress_display::hide_bar() {
    bar_->hide();
}

} // namespace Brellan
