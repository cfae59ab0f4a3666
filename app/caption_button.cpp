#include "app/caption_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace Brellan {

void CaptionButton::set_caption_alignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    // "\r\n" and a lone "\n" break the line once; a carriage return on its own is not drawn.
    QString shown = caption;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.remove(QLatin1Char('\r'));
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) / 2 + 1;
    const QRect area =
        style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(margin, 0, -margin, 0);
    painter.drawItemText(area, static_cast<int>(alignment_ | Qt::TextWordWrap), option.palette, isEnabled(),
                         shown, QPalette::ButtonText);
}

} // namespace Brellan
