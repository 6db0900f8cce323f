// Builds the list report by copying, so it holds nothing of the loaded set.
#include "core/report/list_report.hpp"

namespace tallyrig {

ListReport build_list_report(std::span<const SelectedBudget> selection) {
    ListReport report;
    report.budgets.reserve(selection.size());
    for (const SelectedBudget& selected : selection) {
        const Budget& budget = selected.budget.get();
        report.budgets.push_back(ListedBudget{
            .id = budget.id,
            .file = selected.file.get().display,
            .description = budget.description,
            .labels = budget.labels,
            .measure = budget.measure,
            .command = budget.command,
            .unit = budget.unit,
            .direction = budget.direction,
            .threshold = budget.threshold,
            .timeout_seconds = budget.timeout_seconds,
        });
    }
    return report;
}

} // namespace tallyrig
