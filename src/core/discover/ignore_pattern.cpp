// Compiling one .gitignore line. A line starting with "#" is a comment, "\#"
// and "\!" stand for a leading "#" or "!", one trailing "/" makes the pattern
// match directories only, and one leading "/" only anchors it.
#include "core/discover/ignore_pattern.hpp"

#include "core/discover/ignore_glob.hpp"

namespace tallyrig {
namespace {

// Drops trailing spaces that no backslash escapes; tabs are kept.
std::string_view without_trailing_spaces(std::string_view line) {
    std::size_t end = line.size();
    std::size_t kept = 0; // just past the last character that stays
    for (std::size_t i = 0; i < end; ++i) {
        if (line[i] == '\\') {
            if (i + 1 == end) {
                kept = end;
                break;
            }
            ++i;
            kept = i + 1;
        } else if (line[i] != ' ') {
            kept = i + 1;
        }
    }
    return line.substr(0, kept);
}

} // namespace

std::optional<IgnorePattern> parse_ignore_line(std::string_view line) {
    if (line.starts_with('#')) {
        return std::nullopt;
    }
    line = without_trailing_spaces(line);
    if (line.empty()) {
        return std::nullopt;
    }
    IgnorePattern pattern;
    if (line.starts_with('!')) {
        pattern.negated = true;
        line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
        pattern.directory_only = true;
        line.remove_suffix(1);
    }
    pattern.matches_name_only = line.find('/') == std::string_view::npos;
    if (line.starts_with('/')) {
        line.remove_prefix(1);
    }
    pattern.glob = std::string(line);
    return pattern;
}

bool IgnorePattern::matches(std::string_view relative_path, std::string_view name,
                            bool is_directory) const {
    if (directory_only && !is_directory) {
        return false;
    }
    return glob_matches(glob, matches_name_only ? name : relative_path);
}

} // namespace tallyrig
