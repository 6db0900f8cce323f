// Finding the enclosing repository: the nearest directory, from the searched
// one upwards (symbolic links resolved), holding a ".git" that is a git
// directory, or a file "gitdir: <path>" naming one. A ".git" directory that
// is not a git directory does not make a repository.
#include "core/discover/ignore_rules_above.hpp"

#include "core/discover/directory_handle.hpp"

#include <optional>
#include <system_error>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

bool is_git_directory(const fs::path& candidate) {
    std::error_code error;
    return fs::is_regular_file(candidate / "HEAD", error) &&
           fs::is_directory(candidate / "objects", error) &&
           fs::is_directory(candidate / "refs", error);
}

std::string trimmed_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// The git directory that `dot_git` stands for, if it stands for one.
std::optional<fs::path> git_directory_of(const fs::path& dot_git) {
    std::error_code error;
    const fs::file_status status = fs::status(dot_git, error);
    if (fs::is_directory(status)) {
        return is_git_directory(dot_git) ? std::optional(dot_git) : std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        return std::nullopt;
    }
    const std::optional<std::string> contents = read_file_at(dot_git);
    constexpr std::string_view marker = "gitdir: ";
    if (!contents || !contents->starts_with(marker)) {
        return std::nullopt;
    }
    fs::path named = trimmed_line(contents->substr(marker.size()));
    if (named.is_relative()) {
        named = dot_git.parent_path() / named;
    }
    return is_git_directory(named) ? std::optional(named) : std::nullopt;
}

// Where info/exclude lives: a linked work tree's git directory shares the
// main repository's through its "commondir" file.
fs::path common_directory(const fs::path& git_directory) {
    const std::optional<std::string> contents = read_file_at(git_directory / "commondir");
    if (!contents) {
        return git_directory;
    }
    fs::path common = trimmed_line(*contents);
    return common.is_relative() ? git_directory / common : common;
}

IgnoreFile ignore_file_at(const fs::path& directory, std::string base) {
    // A .gitignore that is a symbolic link is not read.
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(directory / ".gitignore", error))) {
        return IgnoreFile{std::move(base), {}};
    }
    const std::optional<std::string> contents = read_file_at(directory / ".gitignore");
    return IgnoreFile{std::move(base),
                      contents ? parse_ignore_file(*contents) : std::vector<IgnorePattern>{}};
}

} // namespace

RulesAbove rules_above(const fs::path& directory) {
    RulesAbove above;
    std::error_code error;
    const fs::path searched = fs::canonical(directory, error);
    if (error) {
        return above;
    }
    std::vector<fs::path> chain; // the searched directory, then its parents
    std::optional<fs::path> git_directory;
    for (fs::path at = searched;; at = at.parent_path()) {
        chain.push_back(at);
        git_directory = git_directory_of(at / ".git");
        if (git_directory || at == at.parent_path()) {
            break;
        }
    }
    if (!git_directory) {
        return above;
    }
    const fs::path exclude = common_directory(*git_directory) / "info" / "exclude";
    if (const std::optional<std::string> contents = read_file_at(exclude)) {
        above.rules.set_exclude_file(IgnoreFile{"", parse_ignore_file(*contents)});
    }
    // From the work tree's root down to the searched directory's parent; each
    // directory on the way is matched against the rules above it, as a walk
    // from the root would have before entering it.
    for (std::size_t i = chain.size(); i-- > 1;) {
        above.rules.push(ignore_file_at(chain[i], above.prefix));
        above.prefix += chain[i - 1].filename().native();
        above.searched_directory_ignored =
            above.searched_directory_ignored || above.rules.is_ignored(above.prefix, true);
        above.prefix += "/";
    }
    return above;
}

} // namespace tallyrig
