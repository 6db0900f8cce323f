// The check run: every selected budget measured once, in selection order,
// each turned into a result with its verdict, headroom, times and host.
#pragma once

#include "core/load/selection.hpp"
#include "core/report/check_report.hpp"

#include <expected>
#include <span>

namespace tallyrig {

// A run that SIGINT, SIGTERM or SIGHUP ended before every budget was
// measured: the command then running was stopped and reaped, its result file
// removed, and no report is due.
struct CheckStopped {
    int signal = 0;
};

// Every failure of a measurement ends up inside a result; only a stop signal
// ends the run early. The stop signals are held while it runs.
// With `confirm_runs`, a budget that comes out over is measured again, up to
// that many more times, until a run comes out within: it is over only when
// every run is, and its result is the run its verdict rests on (see
// confirmed_result). Each re-run is announced on standard error.
std::expected<CheckReport, CheckStopped> run_check(std::span<const SelectedBudget> selection,
                                                   unsigned confirm_runs = 0);

} // namespace tallyrig
