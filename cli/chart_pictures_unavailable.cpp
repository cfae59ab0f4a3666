// A brellan-cli built without the window (the ThreadSanitizer build) has no chart to draw with.
#include "cli/chart_pictures.h"
#include "cli/terminal_text.h"

namespace Brellan::cli {

namespace {

std::optional<std::string> unavailable(const std::string& file) {
    return "Cannot draw \"" + escape_control_characters(file) +
           "\": this brellan-cli was built without charts.";
}

} // namespace

bool draws_pictures() {
    return false;
}

std::optional<std::string> plot_profile(const std::string& file, const flash_profile::profile&) {
    return unavailable(file);
}

std::optional<std::string> plot_peaks(const std::string& file, const std::string&, std::span<const double>,
                                      std::span<const double>) {
    return unavailable(file);
}

} // namespace Brellan::cli
