// Count, minimum, maximum, mean and standard deviation of measured values, kept up value by value so
// that no update walks over the values already seen, and their texts. No widgets.
//
// running_statistics only grows (the flash captures since the last reset). sliding_statistics grows
// at one end and shrinks at the other (the readings of a time window: the newest comes in, the
// oldest goes out), each step O(1) amortised, so a window of thousands of readings costs the same
// per reading as a window of ten.
//
// Mean and spread follow Welford's updates, which stay exact for values far from zero with a tiny
// spread (a current of 1 mA that moves by picoamperes): sums of squares would lose every digit of
// the spread there. Taking a value out runs the update backwards, which is where rounding gathers;
// so once as many values have left as the window holds, mean and spread are computed afresh from
// the values in the window (one pass per window's worth of readings, amortised O(1) each), and the
// error of a window that slides for days stays that of one window. Minimum and maximum come from
// monotonic queues.
#pragma once

#include "reports/dotnet_format.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace Brellan {

struct statistics_summary {
    std::size_t count = 0;
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    // The sample standard deviation (divided by n - 1); none for fewer than two values.
    std::optional<double> standard_deviation;
};

class running_statistics {
public:
    // Values that are not finite numbers are not taken.
    void add(double value);
    void clear() { *this = running_statistics(); }
    statistics_summary summary() const;

private:
    std::size_t count_ = 0;
    double mean_ = 0;
    double m2_ = 0; // sum of squared deviations from the mean
    double minimum_ = 0;
    double maximum_ = 0;
};

class sliding_statistics {
public:
    // Appends the newest value (a finite number).
    void push_back(double value);
    // Takes out the oldest value; nothing happens when there is none.
    void pop_front();
    void clear();
    std::size_t count() const { return values_.size(); }
    statistics_summary summary() const;

private:
    void recompute();

    std::deque<double> values_;
    // Candidates for minimum and maximum: (sequence number, value), the front being the answer.
    std::deque<std::pair<std::uint64_t, double>> minima_;
    std::deque<std::pair<std::uint64_t, double>> maxima_;
    std::uint64_t first_ = 0; // sequence number of values_.front()
    double mean_ = 0;
    double m2_ = 0;
    std::size_t removed_since_recompute_ = 0;
};

// A value in the display notation of reports/core.h with `decimals` decimals, and with a minus sign
// before the mantissa of a negative value: a mean or a minimum below zero (a current after zeroing)
// must not read as zero, which is what the plain notation shows for every negative value.
std::string signed_scientific_notation(double value, int decimals, const format_locale& locale);

// The five texts of a summary: count as a whole number with digit grouping, the others in the
// notation above; all empty but the count "0" when there is no value, the standard deviation empty
// below two values.
struct statistics_texts {
    std::string count;
    std::string minimum;
    std::string maximum;
    std::string mean;
    std::string standard_deviation;
};
statistics_texts texts_of(const statistics_summary& s, int decimals, const format_locale& locale);

} // namespace Brellan
