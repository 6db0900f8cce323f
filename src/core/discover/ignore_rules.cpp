// Precedence of ignore rules: files are asked from the deepest to the
// shallowest, then the exclude file; each file answers with its last matching
// pattern, and the first file that matches decides.
#include "core/discover/ignore_rules.hpp"

namespace tallyrig {
namespace {

// Only paths strictly below the file's base are judged, and patterns are tried from last to first
// so the last matching line wins; e.g. base "src/" and path "src/a.o" give the relative path
// "a.o".
IgnoreVerdict verdict_of(const IgnoreFile& file, std::string_view path, std::string_view name,
                         bool is_directory) {
    if (file.patterns.empty()) {
        return IgnoreVerdict::no_match;
    }
    // A path equal to the base leaves an empty relative path, which this file does not judge.
    if (!path.starts_with(file.base) || path.size() == file.base.size()) {
        return IgnoreVerdict::no_match;
    }
    const std::string_view relative = path.substr(file.base.size());
    for (auto it = file.patterns.rbegin(); it != file.patterns.rend(); ++it) {
        if (it->matches(relative, name, is_directory)) {
            return it->negated ? IgnoreVerdict::included : IgnoreVerdict::ignored;
        }
    }
    return IgnoreVerdict::no_match;
}

} // namespace

std::vector<IgnorePattern> parse_ignore_file(std::string_view contents) {
    if (contents.starts_with("\xEF\xBB\xBF")) {
        contents.remove_prefix(3);
    }
    std::vector<IgnorePattern> patterns;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        // Without a further newline the rest is consumed, so a last line with no line break is
        // still read.
        contents.remove_prefix(end != std::string_view::npos ? end + 1 : contents.size());
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (auto pattern = parse_ignore_line(line)) {
            patterns.push_back(std::move(*pattern));
        }
    }
    return patterns;
}

bool IgnoreRules::is_ignored(std::string_view path, bool is_directory) const {
    const std::size_t slash = path.rfind('/');
    // The last component, or the whole path when it has no "/": "a/b.txt" gives "b.txt".
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The deepest file was pushed last, so it is asked first; a deeper "!x" thus re-includes what
    // a shallower file ignored.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        const IgnoreVerdict verdict = verdict_of(*it, path, name, is_directory);
        if (verdict != IgnoreVerdict::no_match) {
            return verdict == IgnoreVerdict::ignored;
        }
    }
    // The exclude file is asked only when no .gitignore matched.
    return verdict_of(exclude_file_, path, name, is_directory) == IgnoreVerdict::ignored;
}

} // namespace tallyrig
