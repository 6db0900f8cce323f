// select: every unknown id is reported at once, before anything is kept;
// then files in order and budgets in declaration order pass the filters.
// describe_selection counts through the same three filters, so its `kept` is
// always the size of the selection.
#include "core/load/selection.hpp"

#include <algorithm>

namespace tallyrig {
namespace {

// Exact, case-sensitive comparison by a linear scan.
bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// True when the budget carries at least one of `labels`. It is always false for an empty list.
bool any_label_in(const Budget& budget, const std::vector<std::string>& labels) {
    return std::any_of(budget.labels.begin(), budget.labels.end(),
                       [&](const std::string& label) { return contains(labels, label); });
}

// The three filters, in the order they apply to one budget.
bool kept_by_ids(const SelectArgs& args, const Budget& budget) {
    // An empty option list switches its filter off.
    return args.ids.empty() || contains(args.ids, budget.id);
}
bool kept_by_labels(const SelectArgs& args, const Budget& budget) {
    return args.labels.empty() || any_label_in(budget, args.labels);
}
// With no --exclude-label, any_label_in finds nothing, so every budget passes.
bool kept_by_exclusions(const SelectArgs& args, const Budget& budget) {
    return !any_label_in(budget, args.exclude_labels);
}

// All three filters must pass. A budget carrying both a --label and an --exclude-label is dropped,
// so exclusion wins.
bool is_selected(const SelectArgs& args, const Budget& budget) {
    return kept_by_ids(args, budget) && kept_by_labels(args, budget) &&
           kept_by_exclusions(args, budget);
}

} // namespace

// Every --id is checked against every budget of every file before any filtering. Filtering
// therefore never starts while an id is unknown.
std::expected<std::vector<SelectedBudget>, LoadError> select(std::span<const LoadedFile> loaded,
                                                             const SelectArgs& args) {
    std::vector<std::string> unknown;
    for (const std::string& id : args.ids) {
        const bool registered = std::any_of(loaded.begin(), loaded.end(), [&](const LoadedFile& f) {
            return std::any_of(f.file.budgets.begin(), f.file.budgets.end(),
                               [&](const Budget& b) { return b.id == id; });
        });
        if (!registered) {
            unknown.push_back(id);
        }
    }
    if (!unknown.empty()) {
        // Example: unknown ids x and y give "no budget has the ids x, y". A single one gives "no
        // budget has the id x".
        std::string message =
            unknown.size() == 1 ? "no budget has the id " : "no budget has the ids ";
        for (std::size_t i = 0; i < unknown.size(); ++i) {
            message += (i == 0 ? "" : ", ") + unknown[i];
        }
        return std::unexpected(Unresolved{
            std::move(message),
            "run `tallyrig list` to see the registered ids, then re-run with one of them"});
    }
    // The order comes from file order and then declaration order; the order of the options plays
    // no part.
    std::vector<SelectedBudget> selection;
    for (const LoadedFile& file : loaded) {
        for (const Budget& budget : file.file.budgets) {
            if (is_selected(args, budget)) {
                // The entry refers into `loaded`, which must outlive the selection.
                selection.push_back(SelectedBudget{file, budget});
            }
        }
    }
    return selection;
}

// Runs the same three filters as is_selected, one after another, so each count is at most the one
// before. Example: 10 budgets loaded, 4 named by --id, 2 of those carrying a --label, 1 of those
// not excluded.
SelectionOutcome describe_selection(std::span<const LoadedFile> loaded, const SelectArgs& args) {
    SelectionOutcome outcome;
    outcome.files = loaded.size();
    for (const LoadedFile& file : loaded) {
        for (const Budget& budget : file.file.budgets) {
            ++outcome.loaded;
            // Labels are gathered from every loaded budget before any filter applies.
            outcome.carried_labels.insert(outcome.carried_labels.end(), budget.labels.begin(),
                                          budget.labels.end());
            if (!kept_by_ids(args, budget)) {
                continue;
            }
            ++outcome.kept_by_ids;
            if (!kept_by_labels(args, budget)) {
                continue;
            }
            ++outcome.kept_by_labels;
            if (kept_by_exclusions(args, budget)) {
                ++outcome.kept;
            }
        }
    }
    // Sorting then erasing the tail that ranges::unique leaves makes each label appear once.
    std::ranges::sort(outcome.carried_labels);
    const auto repeated = std::ranges::unique(outcome.carried_labels);
    outcome.carried_labels.erase(repeated.begin(), repeated.end());
    // For each --id, this looks for a budget with that id that carries an excluded label. It does
    // not matter whether that budget also passed --label.
    for (std::size_t n = 0; n < args.ids.size(); ++n) {
        const std::string& id = args.ids[n];
        // Searches only the earlier options, so an id given twice is handled at its first
        // position.
        if (std::find(args.ids.begin(), args.ids.begin() + static_cast<std::ptrdiff_t>(n), id) !=
            args.ids.begin() + static_cast<std::ptrdiff_t>(n)) {
            continue; // named twice, told once
        }
        for (const LoadedFile& file : loaded) {
            for (const Budget& budget : file.file.budgets) {
                if (budget.id != id) {
                    continue;
                }
                // The first match follows the budget's label order, not the option order. Example:
                // labels [slow, net] with --exclude-label net and slow records "slow".
                const auto excluded = std::find_if(
                    budget.labels.begin(), budget.labels.end(),
                    [&](const std::string& label) { return contains(args.exclude_labels, label); });
                if (excluded != budget.labels.end()) {
                    outcome.excluded_ids.push_back({id, *excluded});
                }
            }
        }
    }
    return outcome;
}

// Keeps the same file-then-declaration order as select.
std::vector<SelectedBudget> select_all(std::span<const LoadedFile> loaded) {
    std::vector<SelectedBudget> selection;
    for (const LoadedFile& file : loaded) {
        for (const Budget& budget : file.file.budgets) {
            selection.push_back(SelectedBudget{file, budget});
        }
    }
    return selection;
}

} // namespace tallyrig
