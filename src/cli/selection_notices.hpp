// The notices that keep a run from passing silently: a file a --recursive
// search passed over for its name, a selection that kept nothing, a label
// value that can never match or that no loaded budget carries, a budget
// named with --id that --exclude-label drops. Each is one line for standard
// error, without the "tallyrig: " the driver puts in front; none changes what
// standard output or the status are.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/load/select_args.hpp"
#include "core/load/selection.hpp"

#include <string>
#include <vector>

namespace tallyrig {

// One line for each near miss of `loaded`, in discovery order.
std::vector<std::string> near_miss_notices(const LoadedSet& loaded);

// One line when the selection is empty, saying how many budgets were loaded
// and which option dropped them, with every label value that can never match,
// the carried labels nearest to a --label no budget carries, and every id
// --exclude-label drops; otherwise one line for each of those.
std::vector<std::string> selection_notices(const SelectArgs& args, const SelectionOutcome& outcome);

} // namespace tallyrig
