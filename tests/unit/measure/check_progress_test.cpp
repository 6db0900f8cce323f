// The status line's text during a check: place, id, seconds, time-out and
// the verdicts so far.
#include "core/measure/check_progress.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

TEST(CheckProgress, Text) {
    using namespace std::chrono;
    // The start is the clock's epoch, so each case's duration alone sets the elapsed time shown.
    const steady_clock::time_point start{};
    CheckProgress first;
    first.position = 1;
    first.total = 20;
    first.id = "compile-time";
    first.started = start;
    // Each variant copies an earlier one and changes a few fields, so the cases differ only where
    // the names say.
    CheckProgress timed = first;
    timed.position = 3;
    timed.timeout_seconds = 600;
    timed.within = 2;
    timed.over = 1;
    CheckProgress conditions = timed;
    conditions.conditions = true;
    CheckProgress errored = first;
    errored.errors = 1;
    CheckProgress errors = first;
    errors.over = 4;
    errors.errors = 2;
    const struct {
        const char* name;
        CheckProgress progress;
        steady_clock::duration ran;
        std::string text;
    } cases[] = {
        {"first, untimed", first, milliseconds(999), "[1/20] compile-time 0s"},
        {"timed, with a tally", timed, milliseconds(12500),
         "[3/20] compile-time 12s (time-out 600s) | 2 within, 1 over"},
        {"conditions, no time-out shown", conditions, seconds(1),
         "[3/20] compile-time (conditions) 1s | 2 within, 1 over"},
        {"one error", errored, seconds(2), "[1/20] compile-time 2s | 1 error"},
        {"verdicts without a result are left out", errors, seconds(3),
         "[1/20] compile-time 3s | 4 over, 2 errors"},
        {"a clock that went back shows 0s", first, -seconds(5), "[1/20] compile-time 0s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text(c.progress, start + c.ran), c.text) << c.name;
    }
}

} // namespace
} // namespace tallyrig
