#include "workflows/system_format_locale.h"

#include <QLocale>

namespace Brellan {

format_locale system_format_locale() {
    const QLocale locale = QLocale::system();
    format_locale f;
    f.group_separator = locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)
                            ? std::string()
                            : locale.groupSeparator().toStdString();
    f.negative_sign = locale.negativeSign().toStdString();
    // The month's name as it stands inside a date (the genitive form where the language has one).
    for (int month = 1; month <= 12; ++month) {
        f.abbreviated_month_names[static_cast<std::size_t>(month - 1)] =
            locale.monthName(month, QLocale::ShortFormat).toStdString();
    }
    return f;
}

} // namespace Brellan
