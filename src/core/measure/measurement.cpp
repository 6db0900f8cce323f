// Both measures run the budget's command through the runner with
// TALLYRIG_BUDGET_ID set; a reported budget also gets its result file, which
// is removed on every path, and is read only after a clean exit.
#include "core/measure/measurement.hpp"

#include "core/measure/runner.hpp"
#include "core/measure/temporary_result_file.hpp"

namespace tallyrig {

std::expected<double, std::string> measure_elapsed(const LoadedFile& file, const Budget& budget,
                                                   const WhileRunning& while_running) {
    auto outcome = run_budget(file, budget, std::nullopt, while_running);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->elapsed.in_seconds();
}

std::expected<ReportedResult, std::string>
measure_reported(const LoadedFile& file, const Budget& budget,
                 const std::map<std::string, std::string>& condition_values,
                 const WhileRunning& while_running) {
    auto result_file = TemporaryResultFile::create();
    if (!result_file) {
        return std::unexpected("cannot create the result file: " + result_file.error());
    }
    auto outcome = run_budget(file, budget, result_file->path(), while_running);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    auto reported = read_result_file(result_file->path(), condition_values);
    if (!reported) {
        return std::unexpected(
            describe_failure(*outcome, budget.command.front(), reported.error()));
    }
    return reported;
}

} // namespace tallyrig
