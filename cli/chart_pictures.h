// brellan-cli --plot: the chart the window draws for a profile or a repeating-profile run, drawn
// offscreen into a PNG, SVG or PDF file. Built where the window is (it draws with the window's chart);
// a brellan-cli built without the window refuses --plot.
#pragma once

#include "workflows/flash_profile_decisions.h"

#include <optional>
#include <span>
#include <string>

namespace Brellan::cli {

// Whether this brellan-cli draws pictures.
bool draws_pictures();

// The Flash Profile chart of `p` (one line per meter with data, legend texts the meter ids), in the
// window's size, into `file`; the format from its extension. An error text when it cannot.
std::optional<std::string> plot_profile(const std::string& file, const flash_profile::profile& p);

// The Repeating Profile chart of a run: one line of all its points, the meter id in the legend.
std::optional<std::string> plot_peaks(const std::string& file, const std::string& meter_id,
                                      std::span<const double> time, std::span<const double> light);

} // namespace Brellan::cli
