// Headroom is threshold - actual under max and actual - threshold under min,
// so it is negative exactly when the value is over; 0 is within.
#include "core/report/judge.hpp"

#include <cmath>

namespace tallyrig {

void judge(CheckResult& result, double actual) {
    const double headroom =
        result.direction == Direction::max ? result.threshold - actual : actual - result.threshold;
    std::optional<double> percent;
    if (result.threshold != 0.0) {
        percent = headroom / result.threshold * 100.0;
    }
    // A headroom or percent past the largest double has no number a report
    // can hold, so the budget cannot be judged in figures: an error, never a
    // verdict beside a headroom written as nothing.
    if (!std::isfinite(headroom) || (percent && !std::isfinite(*percent))) {
        result.actual.reset();
        result.headroom.reset();
        result.headroom_percent.reset();
        result.verdict = Verdict::error;
        result.error = std::isfinite(headroom)
                           ? "the headroom percent is beyond the range of a double: the budget is "
                             "too close to 0 for this headroom"
                           : "the headroom is beyond the range of a double: the value and the "
                             "budget are too far apart";
        return;
    }
    result.actual = actual;
    result.headroom = headroom;
    result.verdict = headroom < 0.0 ? Verdict::over : Verdict::within;
    result.headroom_percent = percent;
    result.error.reset();
}

} // namespace tallyrig
