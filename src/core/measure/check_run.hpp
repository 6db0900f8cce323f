// The check run: every selected budget measured once, in selection order,
// each turned into a result with its verdict, headroom, times and host.
#pragma once

#include "core/load/selection.hpp"
#include "core/report/check_report.hpp"

#include <expected>
#include <map>
#include <span>
#include <string>

namespace tallyrig {

// A run that SIGINT, SIGTERM or SIGHUP ended before every budget was
// measured: the command then running was stopped and reaped, its result file
// removed, and no report is due.
struct CheckStopped {
    int signal = 0;
};

// Every failure of a measurement ends up inside a result; only a stop signal
// ends the run early. The stop signals are held while it runs.
std::expected<CheckReport, CheckStopped> run_check(std::span<const SelectedBudget> selection);

CheckResult measure_budget(const LoadedFile& file, const Budget& budget,
                           const std::map<std::string, std::string>& condition_values);

// The command's wall-clock seconds, or why there is none.
std::expected<double, std::string> measure_elapsed(const LoadedFile& file, const Budget& budget);

// Fills verdict, headroom and headroom_percent from a measured value.
void judge(CheckResult& result, double actual);

} // namespace tallyrig
