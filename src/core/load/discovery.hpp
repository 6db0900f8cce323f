// Discovery turns the paths of the command line into the files to load, and
// `load` is discovery followed by load_files.
#pragma once

#include "core/load/discovered_file.hpp"
#include "core/load/load_error.hpp"
#include "core/load/loaded_file.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace tallyrig {

inline constexpr const char* budgets_file_name = "budgets.yaml";

std::expected<std::vector<DiscoveredFile>, LoadError>
discover(std::span<const std::filesystem::path> paths, bool recursive);

std::expected<std::vector<LoadedFile>, LoadError> load(std::span<const std::filesystem::path> paths,
                                                       bool recursive);

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace tallyrig
