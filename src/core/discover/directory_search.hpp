// Searching a directory tree for budgets files, honouring .gitignore.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// What a search collected, each list sorted component by component by bytes.
struct SearchedFiles {
    std::vector<std::filesystem::path> found; // regular files named exactly "budgets.yaml"
    // Regular files whose name is "budgets.yaml" or "budgets.yml" in another
    // case or with the other extension ("budgets.yml", "Budgets.yaml"): never
    // read, kept so that the user can be told they were passed over.
    std::vector<std::filesystem::path> near_misses;
};

// The budgets files under `directory`, or the description of the first error
// the walk met. Ignored files are not collected and ignored directories not
// entered; entries named ".git" are skipped; symbolic links are not followed.
std::expected<SearchedFiles, std::string> search_directory(const std::filesystem::path& directory);

// Whether a file named `name` is passed over only for its case or for the
// ".yml" extension: "budgets.yml", "Budgets.yaml", "BUDGETS.YML", never
// "budgets.yaml" itself.
bool is_near_miss_name(std::string_view name);

// The text that names a found file: relative to the searched directory, and
// prefixed by that directory as given unless it is ".".
std::string display_for_found(const std::filesystem::path& directory,
                              const std::filesystem::path& found);

} // namespace tallyrig
