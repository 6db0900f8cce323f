// Verdicts and headroom from a value and its budget, with the edges: a value
// equal to the threshold, a threshold of 0, and figures no double holds.
#include "core/report/judge.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// Headroom is threshold minus actual for max, and actual minus threshold for min. The percent is
// headroom divided by threshold, times 100. For example, max 10 with 7.5 gives 2.5 and 25, and max
// 2 with 2.5 gives -0.5 and -25. A value equal to the threshold is within in both directions. A
// zero threshold leaves the percent empty instead of dividing by zero. The last row compares exact
// doubles, so judge must round 0.1 + 0.2 through the same operations.
TEST(Judge, VerdictsAndHeadroom) {
    const struct {
        Direction direction;
        double threshold, actual;
        Verdict verdict;
        double headroom;
        std::optional<double> percent;
    } cases[] = {
        {Direction::max, 10, 7.5, Verdict::within, 2.5, 25.0},
        {Direction::max, 2, 2.5, Verdict::over, -0.5, -25.0},
        {Direction::min, 10, 12.5, Verdict::within, 2.5, 25.0},
        {Direction::min, 10, 10, Verdict::within, 0.0, 0.0},
        {Direction::max, 10, 10, Verdict::within, 0.0, 0.0},
        {Direction::max, 0, 0, Verdict::within, 0.0, std::nullopt},
        {Direction::max, 0, 0.5, Verdict::over, -0.5, std::nullopt},
        {Direction::min, 0, -1, Verdict::over, -1.0, std::nullopt},
        {Direction::max, 3, 0.1 + 0.2, Verdict::within, 3 - (0.1 + 0.2),
         (3 - (0.1 + 0.2)) / 3 * 100},
    };
    for (const auto& c : cases) {
        CheckResult result;
        result.direction = c.direction;
        result.threshold = c.threshold;
        judge(result, c.actual);
        EXPECT_EQ(result.verdict, c.verdict) << c.threshold << " " << c.actual;
        EXPECT_EQ(result.headroom, c.headroom) << c.threshold << " " << c.actual;
        EXPECT_EQ(result.headroom_percent, c.percent) << c.threshold << " " << c.actual;
        EXPECT_EQ(result.actual, c.actual);
    }
}

TEST(Judge, AHeadroomNoDoubleHoldsIsAnErrorNotAVerdict) {
    const struct {
        Direction direction;
        double threshold, actual;
    } cases[] = {
        {Direction::min, 1.7e308, -1.7e308}, // headroom -inf
        {Direction::max, -1.7e308, 1.7e308}, // headroom -inf
        {Direction::max, 1e-310, -1.0},      // percent +inf
        {Direction::min, 1e-310, -1.0},      // percent -inf
    };
    for (const auto& c : cases) {
        CheckResult result;
        result.direction = c.direction;
        result.threshold = c.threshold;
        judge(result, c.actual);
        EXPECT_EQ(result.verdict, Verdict::error) << c.threshold << " " << c.actual;
        EXPECT_TRUE(result.error &&
                    result.error->find("beyond the range of a double") != std::string::npos)
            << c.threshold << " " << c.actual;
        // In an error result, actual, headroom and percent must all be empty. No partial value is
        // reported.
        EXPECT_FALSE(result.actual || result.headroom || result.headroom_percent);
    }
}

} // namespace
} // namespace tallyrig
