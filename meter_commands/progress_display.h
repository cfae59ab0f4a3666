// What a long download shows while it runs: a label text and a progress bar. The window implements it
// over its message panel; tests record the calls. Pending window messages are processed through
// zorvik_interface::process_pending_events(), with or without a progress display.
#pragma once

#include <string>

namespace Brellan {

class progress_display {
public:
    virtual ~progress_display() = default;
    virtual void set_label_text(const std::string& text) = 0;
    // Shows the bar with the given range, value and step, and repaints it.
    virtual void show_bar(int minimum, int maximum, int value, int step) = 0;
    virtual void step_bar() = 0;
    virtual void hide_bar() = 0;
};

} // namespace Brellan
