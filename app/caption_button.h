// A push button whose caption wraps onto as many lines as its fixed width needs and can sit left,
// centred or right, as the window's buttons of fixed size show their captions. text() stays the
// caption exactly as given; carriage returns in it break no line of their own.
#pragma once

#include <QPushButton>

namespace Brellan {

class CaptionButton : public QPushButton {
    Q_OBJECT

public:
    explicit CaptionButton(QWidget* parent = nullptr) : QPushButton(parent) {}

    void set_caption_alignment(Qt::Alignment alignment);
    Qt::Alignment caption_alignment() const { return alignment_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Alignment alignment_ = Qt::AlignCenter;
};

} // namespace Brellan
