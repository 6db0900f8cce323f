// Condition commands run one after another in the file's directory; a
// failure is announced on standard error at once and recorded as "unknown",
// and never fails a budget. A stop signal ends the evaluation at once, with
// no notice, since the run ends there.
#include "core/measure/conditions.hpp"

#include "core/measure/runner.hpp"
#include "core/process/stop_signals.hpp"
#include "core/terminal/standard_error.hpp"

namespace tallyrig {

std::map<std::string, std::string> evaluate_conditions(const LoadedFile& file) {
    std::map<std::string, std::string> values;
    for (const Condition& condition : file.file.conditions) {
        if (stop_signal_received() != 0) {
            break;
        }
        const std::string name = "condition " + condition.name + " in " + file.display;
        auto value = run_condition_command(file.dir, condition.command, name);
        if (value) {
            values[condition.name] = std::move(*value);
            continue;
        }
        if (stop_signal_received() != 0) {
            break; // the command was stopped, not failed: the run ends unreported
        }
        write_standard_error("tallyrig: " + name + ": " + value.error() + "; recorded as " +
                             unknown_condition_value + "\n");
        values[condition.name] = unknown_condition_value;
    }
    return values;
}

} // namespace tallyrig
