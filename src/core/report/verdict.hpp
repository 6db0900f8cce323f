// A result's verdict against its budget's threshold.
#pragma once

#include <string_view>

namespace tallyrig {

// within: on the budget's side of the threshold; over: past it;
// error: nothing was measured.
enum class Verdict { within, over, error };

// "within", "over" or "error", as reports write it.
std::string_view to_string(Verdict verdict);

} // namespace tallyrig
