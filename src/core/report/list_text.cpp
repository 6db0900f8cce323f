// Writes each list line as soon as it is made, numbers in display form.
#include "core/report/list_text.hpp"

#include "core/util/double_text.hpp"

namespace tallyrig {

// Writes one line per listed budget, in report order, as "{id} ({file}): {measure} {direction}
// {threshold} {unit}"; an empty report writes nothing.
std::expected<void, WriteError> render_list_text(TextSink& out, const ListReport& report) {
    for (const ListedBudget& listed : report.budgets) {
        const Budget& budget = listed.budget;
        std::string line = budget.id;
        line += " (";
        line += listed.file;
        line += "): ";
        line += to_string(budget.measure);
        line += ' ';
        line += to_string(budget.direction);
        line += ' ';
        line += display_double(budget.threshold);
        line += ' ';
        line += budget.unit;
        // Labels are added in brackets, joined by ", ", only when there are some; a budget with
        // none gets no brackets.
        if (!budget.labels.empty()) {
            line += " [";
            for (std::size_t i = 0; i < budget.labels.size(); ++i) {
                if (i > 0) {
                    line += ", ";
                }
                line += budget.labels[i];
            }
            line += ']';
        }
        line += '\n';
        // Each line is written as soon as it is built, so on a failed write the earlier lines are
        // already out and that write's error is returned.
        if (auto written = out.write(line); !written) {
            return written;
        }
    }
    return {};
}

} // namespace tallyrig
