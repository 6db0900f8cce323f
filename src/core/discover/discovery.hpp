// Discovery turns the paths of the command line into the files to load: a
// named file as it is, a directory searched (with --recursive) for files
// named budgets.yaml that git would not ignore, each file once.
#pragma once

#include "core/model/discovered_file.hpp"
#include "core/model/load_error.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tallyrig {

// The files to load, each once, and the near misses of the searched
// directories: files a search passed over only for their name's case or its
// ".yml" extension, each named as the tool shows paths ("sub/budgets.yml").
struct Discovery {
    std::vector<DiscoveredFile> files;
    std::vector<std::string> near_misses;
};

std::expected<Discovery, LoadError> discover(std::span<const std::filesystem::path> paths,
                                             bool recursive);

} // namespace tallyrig
