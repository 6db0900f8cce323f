// The rules on a budgets file's values: patterns, repeats within the file,
// the format version, the unit of elapsed budgets and the ranges of numbers.
#pragma once

#include "core/model/budgets_file.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// The version of the budgets-file format this tool reads.
inline constexpr std::uint32_t supported_schema_version = 1;

// Every breach in `file`, one problem line each, in rule order and file order;
// empty when the file is valid. Never stops at the first breach.
std::vector<std::string> validate_file(std::string_view display, const BudgetsFile& file);

} // namespace tallyrig
