// One line of a .gitignore file, compiled: its glob, whether it re-includes
// ("!"), whether it matches directories only (a trailing "/"), and whether it
// matches the last path component at any depth (no other "/") or the path
// relative to the directory of its file (a "/" at the start or in the middle).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyrig {

struct IgnorePattern {
    std::string glob;
    bool negated = false;
    bool directory_only = false;
    bool matches_name_only = false;

    // `relative_path` is the path below the directory of the pattern's file,
    // without a leading or trailing "/", and `name` its last component.
    bool matches(std::string_view relative_path, std::string_view name, bool is_directory) const;
};

// The pattern on one line (without its line break), or nothing for a blank
// line or a comment. Trailing spaces are dropped unless escaped with "\".
std::optional<IgnorePattern> parse_ignore_line(std::string_view line);

} // namespace tallyrig
