// Display text of measured values: mantissa with 1 to 3 decimals, "e", plain exponent.
#include "reports/core.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace Brellan {
namespace {

struct notation_case {
    double value;
    int sig_figs;
    const char* expected;
};

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

const notation_case notation_cases[] = {

    // Each decimal count on one value.
    {0.000123456, 1, "1.2e-4"},
    {0.000123456, 2, "1.23e-4"},
    {0.000123456, 3, "1.235e-4"},
    {987, 1, "9.9e2"},
    {5, 2, "5.00e0"},
    {1e-12, 3, "1.000e-12"},
    // The single-precision power of ten: 0.01f is 0.0099999998, so 987 has mantissa 9.8699998.
    {987, 3, "9.870e2"},
    // ... and 0.001f is 1.0000000475e-3: the exact mantissa 1.23449999 would show 1.234.
    {1234.49999, 3, "1.235e3"},
    // Rounded half away from zero on the decimal form, not on the binary value 1.23449999999999993.
    {1.2345, 3, "1.235e0"},
    {2.25, 1, "2.3e0"},
    {0.125, 1, "1.3e-1"},
    // No renormalisation after rounding.
    {0.99996, 3, "10.000e-1"},
    {9.96, 1, "10.0e0"},
    // Exact powers of ten, and their neighbours where floor(log10(v)) lands on the other side: the
    // exponent is taken as log10 gives it and the text follows it. Just below 1, log10 is a tiny
    // negative number, so the exponent is -1 and the mantissa rounds up to 10; just below 1000, log10
    // rounds to exactly 3 and the mantissa to 1.
    {1000, 3, "1.000e3"},
    {0.001, 3, "1.000e-3"},
    {1e-5, 2, "1.00e-5"},
    {0.9999999999999999, 3, "10.000e-1"},
    {999.9999999999999, 3, "1.000e3"},
    {0.0009999999999999998, 1, "1.0e-3"},
    // Zero, negatives and values without a number show zero.
    {0, 1, "0.0e0"},
    {0, 2, "0.00e0"},
    {0, 3, "0.000e0"},
    {-0.0, 3, "0.000e0"},
    {-5e-9, 3, "0.000e0"},
    {-1e300, 2, "0.00e0"},
    {nan_value, 2, "0.00e0"},
    {inf_value, 3, "0.000e0"},
    {-inf_value, 1, "0.0e0"},
    // Typical meter currents and light levels.
    {3.1415926e-9, 3, "3.142e-9"},
    {2.5e-14, 2, "2.50e-14"},
    {0.00099999, 2, "10.00e-4"},
    {42.0, 1, "4.2e1"},
    // Values whose power of ten a float cannot hold still show their digits.
    {1e300, 3, "1.000e300"},
    {1e-300, 3, "1.000e-300"},
    {3e38, 3, "3.000e38"},
    {5e-39, 3, "5.000e-39"},
    {std::numeric_limits<double>::max(), 3, "1.798e308"},
    {std::numeric_limits<double>::denorm_min(), 2, "4.94e-324"},
    // The edges of the float range still use the float power.
    {2.5e37, 2, "2.50e37"},
    {2.5e-38, 2, "2.50e-38"},
    // Decimal counts other than 1 to 3 give no text.
    {1.5, 0, ""},
    {1.5, 4, ""},
    {1.5, -1, ""},
    {0, 4, ""}};

TEST(ScientificNotation, Cases) {
    for (const notation_case& c : notation_cases) {
        EXPECT_EQ(core::get_scientific_notation(c.value, c.sig_figs), c.expected)
            << "value " << c.value << ", " << c.sig_figs << " decimals";
    }
}

} // namespace
} // namespace Brellan
