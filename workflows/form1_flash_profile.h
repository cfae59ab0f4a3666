// How the Flash Profile page shows a profile: the grid FlashProfileDGV (a time column and one text
// column per meter) and the chart FlashProfileChart (one line per meter with data). Defined with the
// page's buttons in form1_flash_profile.cpp; the benchmark calls them on tables of any size.
#pragma once

#include "reports/dotnet_format.h"

namespace Brellan {

class ChartWidget;
class TableModel;
namespace flash_profile {
class profile;
}

// Replaces the grid's columns and rows by the profile's: nothing of an earlier profile remains.
void show_profile_table(TableModel& grid, const flash_profile::profile& p);

// Adds one line series per meter with data ("Series1", "Series2", ...), legend text the meter id,
// point tooltip "#LEGENDTEXT: #VALX, #VALY", and redraws. The caller has emptied the chart.
void show_profile_chart(ChartWidget& chart, const flash_profile::profile& p, const format_locale& locale);

} // namespace Brellan
