// Builds the list report by copying, so it holds nothing of the loaded set.
#include "core/report/list_report.hpp"

namespace tallyrig {

ListReport build_list_report(std::span<const SelectedBudget> selection) {
    ListReport report;
    report.budgets.reserve(selection.size());
    for (const SelectedBudget& selected : selection) {
        report.budgets.push_back(
            ListedBudget{.file = selected.file.get().display, .budget = selected.budget.get()});
    }
    return report;
}

} // namespace tallyrig
