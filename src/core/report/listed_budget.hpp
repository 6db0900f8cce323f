// One budget as `list` reports it: the budget as its file gives it, and the
// display text of that file.
//
// Owns a copy of the budget, so a report outlives nothing it shows.
#pragma once

#include "core/model/budgets_file.hpp"

#include <string>

namespace tallyrig {

struct ListedBudget {
    std::string file; // the display text of the budget's file
    Budget budget;

    bool operator==(const ListedBudget&) const = default;
};

} // namespace tallyrig
