/*
 * Keeps count, extremes, mean and spread of a growing series and of a sliding window, and turns a
 * summary into display texts. Both classes hold the mean and the sum of squared deviations, and
 * sample_deviation makes the deviation from them when a summary is asked for. The sliding window
 * also numbers its values, so that pop_front can tell whether a candidate for minimum or maximum
 * is the value leaving.
 */
#include "live_trend/statistics.h"

#include "reports/core.h"

#include <algorithm>
#include <cmath>

namespace Brellan {

namespace {

std::optional<double> sample_deviation(std::size_t count, double m2) {
    if (count < 2) {
        return std::nullopt;
    }
    // Taking values out can leave m2 a rounding error below zero, and the square root would then
    // be NaN.
    return std::sqrt(std::max(m2, 0.0) / static_cast<double>(count - 1));
}

} // namespace

void running_statistics::add(double value) {
    if (!std::isfinite(value)) {
        return;
    }
    ++count_;
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(count_);
    // delta is from the old mean, the second factor from the new one, so the order matters. For 2
    // then 4: delta 2, mean 3, m2 2 * 1 = 2, deviation about 1.41.
    m2_ += delta * (value - mean_);
    // The first value sets both, since the initial zeros would otherwise pass for measured
    // extremes.
    if (count_ == 1) {
        minimum_ = maximum_ = value;
    } else {
        minimum_ = std::min(minimum_, value);
        maximum_ = std::max(maximum_, value);
    }
}

statistics_summary running_statistics::summary() const {
    statistics_summary s;
    s.count = count_;
    if (count_ > 0) {
        s.minimum = minimum_;
        s.maximum = maximum_;
        s.mean = mean_;
        s.standard_deviation = sample_deviation(count_, m2_);
    }
    return s;
}

void sliding_statistics::push_back(double value) {
    const std::uint64_t seq = first_ + values_.size();
    values_.push_back(value);
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(values_.size());
    m2_ += delta * (value - mean_);
    // A newer value at least as small (large) makes every older candidate useless.
    while (!minima_.empty() && minima_.back().second >= value) {
        minima_.pop_back();
    }
    // The newest value always goes in, so the queue is never empty while there are values. After
    // 5, 3, 4 minima_ holds 3, 4 and maxima_ holds 5, 4.
    minima_.emplace_back(seq, value);
    while (!maxima_.empty() && maxima_.back().second <= value) {
        maxima_.pop_back();
    }
    maxima_.emplace_back(seq, value);
}

void sliding_statistics::pop_front() {
    if (values_.empty()) {
        return;
    }
    const double value = values_.front();
    values_.pop_front();
    // Compared by number, not by value: after 3, 3 only the second is a candidate, and it must
    // survive when the first leaves.
    if (!minima_.empty() && minima_.front().first == first_) {
        minima_.pop_front();
    }
    if (!maxima_.empty() && maxima_.front().first == first_) {
        maxima_.pop_front();
    }
    ++first_;
    const std::size_t n = values_.size();
    // Avoids dividing by zero below and drops any rounding left in the mean and m2.
    if (n == 0) {
        mean_ = 0;
        m2_ = 0;
        removed_since_recompute_ = 0;
        return;
    }
    // Welford's update backwards: the mean without the value, then its share of the squares.
    const double old_mean = mean_;
    // Taking 2 out of 2, 4 (mean 3, m2 2) gives mean 3 - (-1) / 1 = 4 and m2 2 - (-1) * (-2) = 0.
    mean_ = old_mean - (value - old_mean) / static_cast<double>(n);
    m2_ -= (value - old_mean) * (value - mean_);
    // n is the size after the removal, so a window that only shrinks gets here sooner: from 10
    // values, the fifth removal leaves 5 and recomputes.
    if (++removed_since_recompute_ >= n) {
        recompute();
    }
}

// Needs at least one value, as it divides by the size; pop_front returns before this when the
// window is empty.
void sliding_statistics::recompute() {
    double sum = 0;
    for (double v : values_) {
        sum += v;
    }
    const double mean = sum / static_cast<double>(values_.size());
    double m2 = 0;
    double residual = 0; // what the mean still misses, folded back in (the corrected two-pass form)
    for (double v : values_) {
        const double d = v - mean;
        m2 += d * d;
        residual += d;
    }
    const double n = static_cast<double>(values_.size());
    mean_ = mean + residual / n;
    m2_ = m2 - residual * residual / n;
    removed_since_recompute_ = 0;
}

void sliding_statistics::clear() {
    values_.clear();
    minima_.clear();
    maxima_.clear();
    // Numbering may restart only because both candidate queues were emptied with the values.
    first_ = 0;
    mean_ = 0;
    m2_ = 0;
    removed_since_recompute_ = 0;
}

statistics_summary sliding_statistics::summary() const {
    statistics_summary s;
    s.count = values_.size();
    if (!values_.empty()) {
        s.minimum = minima_.front().second;
        s.maximum = maxima_.front().second;
        s.mean = mean_;
        s.standard_deviation = sample_deviation(values_.size(), m2_);
    }
    return s;
}

std::string signed_scientific_notation(double value, int decimals, const format_locale& locale) {
    if (value < 0) {
        return locale.negative_sign + core::get_scientific_notation(-value, decimals);
    }
    return core::get_scientific_notation(value, decimals);
}

statistics_texts texts_of(const statistics_summary& s, int decimals, const format_locale& locale) {
    statistics_texts t;
    t.count = format_n0(static_cast<double>(s.count), locale);
    if (s.count == 0) {
        return t;
    }
    t.minimum = signed_scientific_notation(s.minimum, decimals, locale);
    t.maximum = signed_scientific_notation(s.maximum, decimals, locale);
    t.mean = signed_scientific_notation(s.mean, decimals, locale);
    if (s.standard_deviation) {
        t.standard_deviation = signed_scientific_notation(*s.standard_deviation, decimals, locale);
    }
    return t;
}

} // namespace Brellan
