// Condition commands run one after another in the file's directory; a
// failure is announced on standard error at once and recorded as "unknown",
// and never fails a budget.
#include "core/measure/conditions.hpp"

#include "core/measure/runner.hpp"
#include "core/measure/standard_error.hpp"

namespace tallyrig {

std::map<std::string, std::string> evaluate_conditions(const LoadedFile& file) {
    std::map<std::string, std::string> values;
    for (const Condition& condition : file.file.conditions) {
        auto value = run_condition_command(file.dir, condition.command);
        if (value) {
            values[condition.name] = std::move(*value);
            continue;
        }
        write_standard_error("tallyrig: condition " + condition.name + " in " + file.display +
                             ": " + value.error() + "; recorded as " + unknown_condition_value +
                             "\n");
        values[condition.name] = unknown_condition_value;
    }
    return values;
}

} // namespace tallyrig
