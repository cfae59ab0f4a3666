/*
 * Keeps the chart's points and, beside them, the statistics of the chosen window. A display
 * decision becomes a number or a gap in trend_value, and add stores it, then trims the points by
 * the retention time and the statistics by the window. statistics_ and statistics_times_ run in
 * parallel, so every push, pop and clear must touch both.
 */
#include "live_trend/live_trend.h"

#include <algorithm>
#include <cmath>

namespace Brellan {

const std::array<trend_window_choice, 5>& trend_window_choices() {
    static const std::array<trend_window_choice, 5> choices = {{
        {"30 s", 30},
        {"1 min", 60},
        {"5 min", 300},
        {"15 min", 900},
        {"1 h", 3600},
    }};
    return choices;
}

live_trend::live_trend(double window_seconds) : window_(window_seconds) {}

void live_trend::add(double time, std::optional<double> value) {
    trend_point p;
    p.time = time;
    // An infinity or NaN is stored as a gap, so the statistics get finite numbers only.
    if (value && std::isfinite(*value)) {
        p.value = *value;
    }
    points_.push_back(p);
    ++added_;
    // A point exactly at the limit stays: at time 4000 the points before 400 go.
    while (!points_.empty() && points_.front().time < time - retention_seconds) {
        points_.pop_front();
    }
    if (!p.is_gap()) {
        statistics_.push_back(p.value);
        statistics_times_.push_back(time);
    }
    // Runs for gaps too, so old numbers leave the window while the display shows only words.
    drop_statistics_before(time - window_);
}

void live_trend::drop_statistics_before(double time) {
    while (!statistics_times_.empty() && statistics_times_.front() < time) {
        statistics_times_.pop_front();
        statistics_.pop_front();
    }
}

void live_trend::set_window(double window_seconds) {
    window_ = window_seconds;
    statistics_.clear();
    statistics_times_.clear();
    if (points_.empty()) {
        return;
    }
    const double from = newest_time() - window_;
    // The number of the front point: with 10 added and 4 kept it is 6, and a reset at 8 skips the
    // first two.
    std::uint64_t number = added_ - points_.size();
    for (const trend_point& p : points_) {
        // The increment stands first in the condition so that skipped points and gaps are counted
        // as well.
        if (number++ >= reset_number_ && p.time >= from && !p.is_gap()) {
            statistics_.push_back(p.value);
            statistics_times_.push_back(p.time);
        }
    }
}

void live_trend::reset_statistics() {
    // The points stay on the chart; the next one added gets this number and is the first to count.
    reset_number_ = added_;
    statistics_.clear();
    statistics_times_.clear();
}

void live_trend::clear() {
    points_.clear();
    reset_statistics();
}

std::optional<double> trend_value(const live_display_choice& choice) {
    if (choice.kind != live_display_kind::value || !std::isfinite(choice.value)) {
        return std::nullopt;
    }
    return choice.value;
}

std::string trend_point_age_text(double newest_time, double time) {
    // A point a rounding error newer than the newest is as old as the newest.
    return format_fixed(std::max(0.0, newest_time - time), 1);
}

} // namespace Brellan
