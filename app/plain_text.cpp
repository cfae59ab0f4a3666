/*
 * Wraps only text that Qt would read as markup, escaped so "<b>" becomes "&lt;b&gt;".
 */
#include "app/plain_text.h"

#include <QTextDocument>

namespace Brellan {

QString plain_text_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace Brellan
