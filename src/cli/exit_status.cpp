// The status a written check report ends the run with (an error outweighs
// an over, and an over outweighs any number of withins), and the status of a
// command line that stopped before any subcommand ran.
#include "cli/exit_status.hpp"

#include "core/report/check_report.hpp"

#include <algorithm>

namespace tallyrig {

int check_exit_status(const CheckReport& report) {
    const auto has = [&](Verdict verdict) {
        return std::ranges::any_of(report.results,
                                   [&](const CheckResult& r) { return r.verdict == verdict; });
    };
    if (has(Verdict::error)) {
        return exit_status::failed;
    }
    if (has(Verdict::over)) {
        return exit_status::over;
    }
    return exit_status::success;
}

int stop_exit_status(CliStopKind kind) {
    switch (kind) {
    case CliStopKind::help:
    case CliStopKind::version:
        return exit_status::success;
    case CliStopKind::help_for_no_arguments:
    case CliStopKind::usage_error:
        break;
    }
    return exit_status::invalid;
}

} // namespace tallyrig
