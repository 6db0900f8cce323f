// A budgets file's host conditions: each declared command run once, its
// trimmed output recorded by name, "unknown" (with a notice) when it fails.
#pragma once

#include "core/load/loaded_file.hpp"

#include <map>
#include <string>

namespace tallyrig {

inline constexpr const char* unknown_condition_value = "unknown";

// Runs the file's conditions in declared order; the map orders them by name.
std::map<std::string, std::string> evaluate_conditions(const LoadedFile& file);

} // namespace tallyrig
