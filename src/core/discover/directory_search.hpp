// Searching a directory tree for budgets files, honouring .gitignore.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tallyrig {

// The regular files named exactly "budgets.yaml" under `directory`, sorted
// component by component by bytes; or the description of the first error the
// walk met. Ignored files are not collected and ignored directories not
// entered; entries named ".git" are skipped; symbolic links are not followed.
std::expected<std::vector<std::filesystem::path>, std::string>
search_directory(const std::filesystem::path& directory);

// The text that names a found file: relative to the searched directory, and
// prefixed by that directory as given unless it is ".".
std::string display_for_found(const std::filesystem::path& directory,
                              const std::filesystem::path& found);

} // namespace tallyrig
