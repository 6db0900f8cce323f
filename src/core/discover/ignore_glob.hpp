// Glob matching for ignore patterns, with path-name semantics: "*", "?" and
// bracket classes never match "/", while a "**" that is a whole path
// component matches across directories ("**/x", "x/**", "a/**/b").
#pragma once

#include <string_view>

namespace tallyrig {

// True when `glob` matches the whole of `text`. A malformed glob (a bracket
// class that is never closed, an unknown class name, a trailing backslash)
// matches nothing.
bool glob_matches(std::string_view glob, std::string_view text);

} // namespace tallyrig
