// Discovery turns the paths of the command line into the files to load: a
// named file as it is, a directory searched (with --recursive) for files
// named budgets.yaml that git would not ignore, each file once.
#pragma once

#include "core/model/discovered_file.hpp"
#include "core/model/load_error.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <vector>

namespace tallyrig {

std::expected<std::vector<DiscoveredFile>, LoadError>
discover(std::span<const std::filesystem::path> paths, bool recursive);

} // namespace tallyrig
