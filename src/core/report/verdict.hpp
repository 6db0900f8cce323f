// A result's verdict against its budget's threshold.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tallyrig {

// within: on the budget's side of the threshold; over: past it;
// error: nothing was measured.
enum class Verdict { within, over, error };

// The verdicts' names, in the order of their values, as reports write them.
inline constexpr std::array<std::string_view, 3> verdict_names = {"within", "over", "error"};

inline std::string_view to_string(Verdict verdict) {
    return verdict_names[static_cast<std::size_t>(verdict)];
}

} // namespace tallyrig
