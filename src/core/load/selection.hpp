// Selection narrows the loaded set to the budgets a run works on, in file
// order and then declaration order, whatever the order of the options; and
// tells, as counts, what each filter let through, so that a run which selects
// nothing can say which option dropped everything.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/load/select_args.hpp"
#include "core/model/load_error.hpp"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tallyrig {

// One budget of one loaded file; the loaded set outlives every selection.
struct SelectedBudget {
    std::reference_wrapper<const LoadedFile> file;
    std::reference_wrapper<const Budget> budget;
};

// The budgets `args` keeps, or Unresolved naming every id no file registers.
std::expected<std::vector<SelectedBudget>, LoadError> select(std::span<const LoadedFile> loaded,
                                                             const SelectArgs& args);

// What the filters did, counted in the order they apply: --id, then --label,
// then --exclude-label. Facts only; the words are the tool's.
struct SelectionOutcome {
    // A budget named with --id that --exclude-label drops, and the first
    // excluded label it carries.
    struct ExcludedId {
        std::string id;
        std::string label;
        bool operator==(const ExcludedId&) const = default;
    };

    std::size_t files = 0;          // loaded files
    std::size_t loaded = 0;         // their budgets
    std::size_t kept_by_ids = 0;    // of those, the ones --id names (all when none is given)
    std::size_t kept_by_labels = 0; // of those, the ones carrying a --label (all when none is)
    std::size_t kept = 0;           // of those, the ones no --exclude-label drops: the selection
    std::vector<ExcludedId> excluded_ids; // in the order of the --id options, each once
    std::vector<std::string>
        carried_labels; // every label a loaded budget carries, sorted, each once

    bool operator==(const SelectionOutcome&) const = default;
};

// What `select(loaded, args)` does with the loaded set, whether or not every
// id is registered.
SelectionOutcome describe_selection(std::span<const LoadedFile> loaded, const SelectArgs& args);

// Every budget of every loaded file, unfiltered.
std::vector<SelectedBudget> select_all(std::span<const LoadedFile> loaded);

} // namespace tallyrig
