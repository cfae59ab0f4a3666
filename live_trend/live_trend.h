// The readings of the live display over the last hour, as the Live Trend page shows them: the
// points of the chart, each a number the display showed or a gap where it showed a word ("Low",
// "Saturated", "Need Factor") or kept its old text, and the statistics of the numbers that lie
// within the chosen window and came in since the last reset. No widgets.
//
// Times are seconds on a clock that never goes back (the window passes a steady clock). The chart
// keeps an hour, the longest window, whichever window is chosen, so that a wider window at once
// shows what was read before; the statistics follow the chosen window. A point is in the window
// while it is at most the window's length older than the newest point.
#pragma once

#include "live_trend/statistics.h"
#include "workflows/live_display.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Brellan {

struct trend_point {
    double time = 0;
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: a gap
    bool is_gap() const { return std::isnan(value); }
};

struct trend_window_choice {
    std::string_view text; // the item of the window box
    double seconds;
};
// The windows the page offers, shortest first: 30 s, 1 min, 5 min, 15 min, 1 h.
const std::array<trend_window_choice, 5>& trend_window_choices();

class live_trend {
public:
    static constexpr double retention_seconds = 3600; // the longest window

    explicit live_trend(double window_seconds = 30);

    // Adds the reading taken at `time` (not before the last one): a number, or nullopt for a gap.
    // Points older than an hour, and statistics older than the window, are let go.
    void add(double time, std::optional<double> value);

    // Chooses the window. The statistics are then taken again over the new window, from the points
    // kept since the last reset: once per choice, not per reading.
    void set_window(double window_seconds);
    double window() const { return window_; }

    // The statistics start afresh: only readings added after this count.
    void reset_statistics();
    // Forgets every point and the statistics (another meter, or the other reading, is shown now).
    void clear();

    const std::deque<trend_point>& points() const { return points_; }
    // The time of the newest point; 0 when there is none.
    double newest_time() const { return points_.empty() ? 0 : points_.back().time; }
    statistics_summary statistics() const { return statistics_.summary(); }

private:
    void drop_statistics_before(double time);

    double window_;
    std::deque<trend_point> points_;
    std::uint64_t added_ = 0;        // points ever added; points_.front() is number added_ - size
    std::uint64_t reset_number_ = 0; // the first point number the statistics may take
    sliding_statistics statistics_;
    std::deque<double> statistics_times_; // the time of each value in statistics_, oldest first
};

// The point a display decision gives the trend: the number shown, or a gap for a word, a kept text
// and a value that is not a finite number.
std::optional<double> trend_value(const live_display_choice& choice);

// The time of a point as the chart's axis counts it, in seconds before the newest reading, with one
// decimal ("12.3"; the newest reads "0.0"): what the chart's tooltip says beside the reading.
std::string trend_point_age_text(double newest_time, double time);

} // namespace Brellan
