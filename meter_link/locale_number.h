// Whole numbers with the digit grouping of the user's number format, as the inventory file shows a
// wireless meter's reply port (5000 -> "5,000" in an English locale, "5.000" in a German one).
#pragma once

#include <QLocale>
#include <string>

namespace Brellan {

// Grouped decimal text of `value` in `locale`. Grouping is applied even where the locale's default
// number options leave it out (Qt's "C" locale), since the user's format always groups.
std::string group_thousands(long long value, const QLocale& locale = QLocale::system());

} // namespace Brellan
