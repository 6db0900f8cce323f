// Selection narrows the loaded set to the budgets a run works on, in file
// order and then declaration order, whatever the order of the options.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/load/select_args.hpp"
#include "core/model/load_error.hpp"

#include <expected>
#include <functional>
#include <span>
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

// Every budget of every loaded file, unfiltered.
std::vector<SelectedBudget> select_all(std::span<const LoadedFile> loaded);

} // namespace tallyrig
