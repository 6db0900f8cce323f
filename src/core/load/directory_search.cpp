// Interim: the directory walker with ignore rules is being written; until it
// lands, a recursive search reports that it cannot search.
#include "core/load/directory_search.hpp"

#include "core/model/text.hpp"

namespace tallyrig {

std::expected<std::vector<std::filesystem::path>, std::string>
search_directory(const std::filesystem::path&) {
    return std::unexpected(std::string("recursive search is not available in this build"));
}

// Builds the path shown for a file found under `directory`: the found path's components after the
// directory's own, joined with "/", behind the directory as given. Empty and "." components are
// dropped from both paths first, so "./src" and "src" compare equal.
std::string display_for_found(const std::filesystem::path& directory,
                              const std::filesystem::path& found) {
    std::vector<std::filesystem::path> dir_parts;
    for (const auto& part : directory) {
        if (!part.empty() && part != ".") {
            dir_parts.push_back(part);
        }
    }
    std::vector<std::filesystem::path> found_parts;
    for (const auto& part : found) {
        if (!part.empty() && part != ".") {
            found_parts.push_back(part);
        }
    }
    // When `found` does not begin with every directory component, skip stays 0 and the whole found
    // path follows the prefix. Example: directory "src", found "src/a/budgets.yaml": dir_parts
    // [src], skip 1, relative "a/budgets.yaml", answer "src/a/budgets.yaml".
    std::size_t skip = 0;
    if (found_parts.size() >= dir_parts.size() &&
        std::equal(dir_parts.begin(), dir_parts.end(), found_parts.begin())) {
        skip = dir_parts.size();
    }
    std::string relative;
    for (std::size_t i = skip; i < found_parts.size(); ++i) {
        // A root component "/" already ends in a slash, so no second one is added after it.
        if (!relative.empty() && relative.back() != '/') {
            relative += '/';
        }
        relative += lossy_utf8(found_parts[i].native());
    }
    // A directory of "." or "" leaves no parts and is not absolute, so the relative path stands
    // alone, with no "./" in front.
    if (dir_parts.empty() && !directory.native().starts_with("/")) {
        return relative;
    }
    std::string prefix = lossy_utf8(directory.native());
    // Trailing slashes go so "src/" does not give "src//a". For directory "/", the prefix becomes
    // "" and the answer "/a/budgets.yaml".
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix + "/" + relative;
}

} // namespace tallyrig
