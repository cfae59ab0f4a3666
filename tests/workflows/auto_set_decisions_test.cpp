// The range auto-set's start, step texts, accept rule and walk, on scripted capture results.
#include "workflows/auto_set_decisions.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace Brellan::auto_set {
namespace {

// Fractions count with the whole generation below them: 1.9 still starts at 1 and 2.7 at 9. Values
// that name no generation, such as -999 and NaN, must fall back to position 1, the lowest.
TEST(AutoSet, StartPositionByGeneration) {
    const std::vector<std::pair<double, int>> cases = {
        {0, 1}, {1, 1}, {1.9, 1}, {2, 9}, {2.7, 9}, {3, 12}, {4, 12}, {-999, 1}, {std::nan(""), 1},
    };
    for (const auto& [generation, position] : cases) {
        EXPECT_EQ(start_position(generation), position) << generation;
    }
}

TEST(AutoSet, StepTexts) {
    const std::vector<std::string> texts = {
        "Setting to 1mA range with low sensitivity.",      "Setting to 1mA range with meduim sensitivity.",
        "Setting to 1mA range with high sensitivity.",     "Setting to 3uA range with low sensitivity.",
        "Setting to 3uA range with medium sensitivity.",   "Setting to 3uA range with high sensitivity.",
        "Setting to 300nA range with low sensitivity.",    "Setting to 300nA range with medium sensitivity.",
        "Setting to 300nA range with high sensitivity.",   "Setting to 100pA range with low sensitivity.",
        "Setting to 100pA range with medium sensitivity.", "Setting to 100pA range with high sensitivity.",
    };
    // Positions count from 1, three sensitivities to a range. For position 9, (9 - 1) / 3 = 2
    // selects 300nA and (9 - 1) % 3 = 2 selects high sensitivity.
    for (int p = 1; p <= 12; ++p) {
        EXPECT_EQ(step_text(p), texts[static_cast<std::size_t>(p - 1)]) << p;
    }
    // The neighbours of the valid range 1 to 12 give an empty text instead of an error.
    EXPECT_EQ(step_text(0), "");
    EXPECT_EQ(step_text(13), "");
}

// Both limits are exclusive, so the rows sit on each side of them: 5 and 95 move on, 6 and 94 are
// accepted. Among the negative codes tested, only -512 moves on; its neighbours -511 and -513
// fail, which pins it as a single value and not a range.
TEST(AutoSet, AcceptsMoreThanFiveAndLessThanNinetyFivePercent) {
    const std::vector<std::pair<int, verdict>> cases = {
        {0, verdict::next_position},   {5, verdict::next_position},    {6, verdict::accept},
        {50, verdict::accept},         {94, verdict::accept},          {95, verdict::next_position},
        {100, verdict::next_position}, {-512, verdict::next_position}, // no trigger: try the next
        {-510, verdict::fail},         {-511, verdict::fail},          {-513, verdict::fail},
        {-999, verdict::fail},         {-995, verdict::fail},
    };
    for (const auto& [r, v] : cases) {
        EXPECT_EQ(judge(r), v) << r;
    }
}

// Three codes have a text of their own, while -513 and -995 share the general one. The note
// follows in every case, with its blank line in front.
TEST(AutoSet, FailureTextsEndWithTheRestoringNote) {
    const std::string note = "\r\n\r\nRestoring range and sensitivity settings to defaults.";
    const std::vector<std::pair<int, std::string>> cases = {
        {-510, "A valid Factor must be selected to detect flash light level."},
        {-511, "Data found on device.  Erase with Erase from File menu."},
        {-999, "Flash capture is not supported on this device."},
        {-513, "Unknown error detected."},
        {-995, "Unknown error detected."},
    };
    for (const auto& [r, text] : cases) {
        EXPECT_EQ(failure_text(r), text + note) << r;
    }
}

TEST(AutoSet, QuestionAndEndTexts) {
    // These are compared character by character, line breaks and double spaces included, so a
    // change of wording in the program has to be made here too.
    EXPECT_STREQ(question_caption, "Auto-Set Fixed Range Selection");
    EXPECT_STREQ(question_text,
                 "Multipe flash samples will be taken to determine the best Range Selection.\r\n\r\nSetup "
                 "requirements:\r\n1. Set the flash integration time for greater than flash time (to ensure "
                 "the peak is caught).\r\n2. Either setup a repeated flash or use the minimum light level "
                 "feature with repeated or manual flash.\r\n\r\nContinue?");
    EXPECT_STREQ(success_text, "Range and sensitivity successfully set.");
    EXPECT_STREQ(exhausted_text, "Signal still saturated.  Using lowest gain settings.");
}

// The result is 0 when a position was accepted, -3 when position 1 was tried without success and
// -2 when a capture failed. The position is the accepted one, 1 after -3, and 0 after a failure.
TEST(AutoSet, WalksDownOnePositionPerCapture) {
    struct case_t {
        const char* what;
        int start;
        std::map<int, int> result_at; // capture result by position; 3 % where none is given
        std::vector<int> tried;
        int result;
        int position;
    };
    const std::string restoring = "\r\n\r\nRestoring range and sensitivity settings to defaults.";
    // In the second row the walk starts at 9, where 96 is too high, goes to 8, where 99 is too
    // high, and stops at 7, since 40 lies between 5 and 95: result 0, position 7.
    const case_t cases[] = {
        {"accepted at once", 9, {{9, 50}}, {9}, 0, 9},
        {"saturated twice, then good", 9, {{9, 96}, {8, 99}, {7, 40}}, {9, 8, 7}, 0, 7},
        {"exactly 5 and 95 move on", 12, {{12, 5}, {11, 95}, {10, 6}}, {12, 11, 10}, 0, 10},
        {"no trigger moves on", 12, {{12, -512}, {11, 94}}, {12, 11}, 0, 11},
        {"generation 1 tries position 1 only", 1, {{1, 3}}, {1}, -3, 1},
        {"too low everywhere", 3, {}, {3, 2, 1}, -3, 1},
        {"no trigger anywhere", 2, {{2, -512}, {1, -512}}, {2, 1}, -3, 1},
        {"no factor", 9, {{9, -510}}, {9}, -2, 0},
        {"failure after moving on", 9, {{9, 99}, {8, -999}}, {9, 8}, -2, 0},
    };
    for (const case_t& c : cases) {
        std::vector<int> tried;
        // The callback stands in for the capture and records each position it is asked for.
        // Comparing that list shows that no position is skipped, repeated or tried after the walk
        // should have ended.
        const outcome o = walk(c.start, [&](int p) {
            tried.push_back(p);
            const auto it = c.result_at.find(p);
            // The default of 3 is below the accept limit, so a position without a scripted result
            // moves the walk on. The row with an empty map depends on this to reach position 1.
            return it == c.result_at.end() ? 3 : it->second;
        });
        EXPECT_EQ(tried, c.tried) << c.what;
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.position, c.position) << c.what;
    }

    // The table leaves the messages unchecked, so one walk for each kind of end checks them here:
    // failure, success and no position left.
    const outcome no_factor = walk(9, [](int) { return -510; });
    EXPECT_EQ(no_factor.message, "A valid Factor must be selected to detect flash light level." + restoring);
    EXPECT_EQ(walk(9, [](int) { return 50; }).message, "Range and sensitivity successfully set.");
    EXPECT_EQ(walk(1, [](int) { return 99; }).message,
              "Signal still saturated.  Using lowest gain settings.");
}

} // namespace
} // namespace Brellan::auto_set
