// Hand-built check results for the report writer tests.
#pragma once

#include "core/report/check_report.hpp"

namespace tallyrig::testing {

// A within result: build, 12.5 of 20 seconds, on a host with all values known.
inline CheckResult within_result() {
    CheckResult result;
    result.id = "build";
    result.file = "budgets.yaml";
    result.unit = "seconds";
    result.direction = Direction::max;
    result.threshold = 20.0;
    result.verdict = Verdict::within;
    result.actual = 12.5;
    result.headroom = 7.5;
    result.headroom_percent = 37.5;
    result.started_at = Timestamp{1714564800, 0};
    result.ended_at = Timestamp{1714564800, 500'000'000};
    result.host.load1 = 0.52;
    result.host.cpus = 8;
    result.host.mem_available_mib = 3012;
    return result;
}

// An error result: nothing measured, `error` says why.
inline CheckResult error_result(std::string error) {
    CheckResult result = within_result();
    result.verdict = Verdict::error;
    result.actual.reset();
    result.headroom.reset();
    result.headroom_percent.reset();
    result.error = std::move(error);
    return result;
}

} // namespace tallyrig::testing
