// The status a check report ends the run with.
#include "cli/exit_status.hpp"
#include "core/report/check_report.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace tallyrig {
namespace {

// Only the verdict of each result is set; every other field keeps its default, which
// check_exit_status is expected to ignore.
CheckReport report_of(std::vector<Verdict> verdicts) {
    CheckReport report;
    for (Verdict verdict : verdicts) {
        CheckResult result;
        result.verdict = verdict;
        report.results.push_back(result);
    }
    return report;
}

TEST(CheckExitStatus, Table) {
    using enum Verdict;
    struct Case {
        std::vector<Verdict> verdicts;
        int status;
    };
    // An error outranks over, which outranks within, wherever it appears: {over, error, within}
    // gives 3, while an empty report gives 0.
    const Case cases[] = {
        {{}, 0},      {{within, within}, 0},      {{within, over}, 1}, {{over, over}, 1},
        {{error}, 3}, {{over, error, within}, 3}, {{error, over}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_exit_status(report_of(c.verdicts)), c.status);
    }
}

} // namespace
} // namespace tallyrig
