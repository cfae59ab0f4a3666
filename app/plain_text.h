// Texts that come from a meter (ids, models, firmware, factor descriptions) or from a file are shown
// as the characters they hold. Labels and message boxes take Qt::PlainText; a tooltip has no such
// setting (Qt reads any tooltip that Qt::mightBeRichText takes for markup as rich text), so what
// goes into one passes through plain_text_tooltip first.
#pragma once

#include <QString>

namespace Brellan {

// A tooltip text that Qt shows exactly as `text` reads: unchanged when Qt would show it as plain
// text anyway, else as an escaped paragraph that keeps every space and line break. A friendly name
// such as "<b>x</b><img src=/etc/passwd>" then shows those characters instead of a bold x and an
// image that Qt would load from that file.
QString plain_text_tooltip(const QString& text);

} // namespace Brellan
