// The statistics of flash captures per meter and the texts of their grid, worked out by hand.
#include "live_trend/flash_statistics.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(FlashStatistics, PerMeterOverGoodCapturesWithFailuresApart) {
    Brellan::flash_statistics stats;
    EXPECT_EQ(stats.add_good("ZV10000", 1e-3, 2e-6), 0u);
    EXPECT_EQ(stats.add_failed("ZV10001"), 1u);
    EXPECT_EQ(stats.add_good("ZV10000", 3e-3, 4e-6), 0u);
    EXPECT_EQ(stats.add_failed("ZV10000"), 0u);

    EXPECT_EQ(Brellan::flash_statistics_headers(),
              (std::vector<std::string>{"Meter", "Good Captures", "Failed Captures", "Peak Mean",
                                        "Peak Std Dev", "Peak Minimum", "Peak Maximum", "Integral Mean",
                                        "Integral Std Dev", "Integral Minimum", "Integral Maximum"}));
    ASSERT_EQ(stats.meters().size(), 2u);
    const auto& locale = Brellan::invariant_format_locale();
    // Deviations of +-1e-3 from the mean: sqrt(2e-6 / 1) = 1.414e-3.
    EXPECT_EQ(Brellan::flash_statistics_cells(stats.meters()[0], locale),
              (std::vector<std::string>{"ZV10000", "2", "1", "2.000e-3", "1.414e-3", "1.000e-3", "3.000e-3",
                                        "3.000e-6", "1.414e-6", "2.000e-6", "4.000e-6"}));
    EXPECT_EQ(Brellan::flash_statistics_cells(stats.meters()[1], locale),
              (std::vector<std::string>{"ZV10001", "0", "1", "", "", "", "", "", "", "", ""}));

    // One good capture has no spread; a negative integral keeps its sign.
    stats.clear();
    EXPECT_TRUE(stats.meters().empty());
    stats.add_good("ZV10001", 4.5e-4, -2.5e-7);
    EXPECT_EQ(Brellan::flash_statistics_cells(stats.meters()[0], locale),
              (std::vector<std::string>{"ZV10001", "1", "0", "4.500e-4", "", "4.500e-4", "4.500e-4",
                                        "-2.500e-7", "", "-2.500e-7", "-2.500e-7"}));
}

} // namespace
