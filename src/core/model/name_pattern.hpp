// The three name patterns of budgets files, each matched against a whole
// value, and the host value names that conditions must leave alone.
#pragma once

#include <array>
#include <string_view>

namespace tallyrig {

enum class NamePattern {
    id,        // budget ids and labels
    condition, // condition names, also those a result file returns
    unit,      // units
};

// The pattern as messages quote it, for example "^[a-z][a-z0-9-]*$".
std::string_view pattern_text(NamePattern pattern);

// True when the whole of `value` matches; the empty text never does.
bool matches(NamePattern pattern, std::string_view value);

inline constexpr std::array<std::string_view, 3> host_value_names = {"load1", "cpus",
                                                                     "mem_available_mib"};

bool is_host_value_name(std::string_view name);

} // namespace tallyrig
