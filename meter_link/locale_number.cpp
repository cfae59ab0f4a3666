/*
 * Formats whole numbers through a copy of the locale, so the caller's number options stay
 * unchanged.
 */
#include "meter_link/locale_number.h"

namespace Brellan {

std::string group_thousands(long long value, const QLocale& locale) {
    QLocale grouping = locale;
    grouping.setNumberOptions(QLocale::DefaultNumberOptions);
    return grouping.toString(value).toStdString();
}

} // namespace Brellan
