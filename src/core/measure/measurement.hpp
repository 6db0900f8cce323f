// A budget's value, measured by its measure: `elapsed`, the wall-clock time
// of its command; `reported`, the number its command writes to a result file.
// Either answers the value or the message that says why there is none.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/measure/result_file.hpp"
#include "core/measure/runner.hpp"
#include "core/model/budgets_file.hpp"

#include <expected>
#include <map>
#include <string>

namespace tallyrig {

// The command's wall-clock seconds, from just before it starts to the moment
// its exit is seen. `while_running`, as for run_budget.
std::expected<double, std::string> measure_elapsed(const LoadedFile& file, const Budget& budget,
                                                   const WhileRunning& while_running = {});

// The value, detail and conditions its command leaves in the result file.
// `condition_values` are the file's own, which a result must not rename.
std::expected<ReportedResult, std::string>
measure_reported(const LoadedFile& file, const Budget& budget,
                 const std::map<std::string, std::string>& condition_values,
                 const WhileRunning& while_running = {});

} // namespace tallyrig
