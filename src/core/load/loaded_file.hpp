// Loading: read and validate every discovered file, check ids across files,
// and answer the loaded set or one LoadError listing every problem at once.
#pragma once

#include "core/model/budgets_file.hpp"
#include "core/model/discovered_file.hpp"
#include "core/model/load_error.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tallyrig {

// One file that read and validated without problems.
struct LoadedFile {
    std::filesystem::path path; // where it was read from, as discovery gave it
    std::string display;        // names the file in messages and reports
    std::filesystem::path dir;  // its directory made absolute; its commands run there
    BudgetsFile file;
};

// Reads and validates `found`, which discovery has already rid of repeated
// files. All-or-nothing: any problem in any file answers Problems with every
// line.
std::expected<std::vector<LoadedFile>, LoadError> load_files(std::span<const DiscoveredFile> found);

// The loaded files, and the files the search passed over for a near-miss name
// (see Discovery), as the tool shows their paths.
struct LoadedSet {
    std::vector<LoadedFile> files;
    std::vector<std::string> near_misses;
};

// Discovery of `paths` (see discover()) followed by load_files: what every
// subcommand but schema starts with.
std::expected<LoadedSet, LoadError> load(std::span<const std::filesystem::path> paths,
                                         bool recursive);

// The directory holding `file_path`, made absolute without touching the file
// system beyond the current directory: "." components go, ".." and links stay.
std::filesystem::path absolute_directory_of(const std::filesystem::path& file_path);

} // namespace tallyrig
