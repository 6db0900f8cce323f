// One budget as `list` reports it: every field its file gives, plus the file.
//
// Owns copies of the budget's values, so a report outlives nothing it shows.
#pragma once

#include "core/model/budgets_file.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyrig {

struct ListedBudget {
    std::string id;
    std::string file; // the display text of the budget's file
    std::optional<std::string> description;
    std::vector<std::string> labels;
    Measure measure = Measure::elapsed;
    std::vector<std::string> command;
    std::string unit;
    Direction direction = Direction::max;
    double threshold = 0.0;
    std::optional<std::uint64_t> timeout_seconds;

    bool operator==(const ListedBudget&) const = default;
};

} // namespace tallyrig
