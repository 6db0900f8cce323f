// The nearest of a few known words to a mistyped one, for the "did you mean"
// of a usage error: close enough only when the edits are few for its length.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tallyrig {

// Insertions, deletions, substitutions and swaps of two neighbours needed to
// turn `a` into `b`, counted on bytes (each swapped pair once).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidates nearest to `word`, in the candidates' order, when they are
// within the cut-off: a third of the word's length, leading dashes not
// counted, and at least one edit. Empty when none is that close.
std::vector<std::string_view> nearest_words(std::string_view word,
                                            std::span<const std::string_view> candidates);

} // namespace tallyrig
