// What `list` (and `validate` in JSON form) answers with, and how it is built
// from a selection: one entry per selected budget, in selection order.
#pragma once

#include "core/load/selection.hpp"
#include "core/report/listed_budget.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tallyrig {

struct ListReport {
    std::uint32_t schema_version = 1;
    std::vector<ListedBudget> budgets;

    bool operator==(const ListReport&) const = default;
};

// Copies each selected budget and its file's display text, keeping the order.
ListReport build_list_report(std::span<const SelectedBudget> selection);

} // namespace tallyrig
