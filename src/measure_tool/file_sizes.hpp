// The bytes of files, as they are and after gzip at level 9: each path named
// is a regular file, or a directory whose every regular file below it counts
// (symbolic links found inside it are neither followed nor counted; a path
// named on the command line is followed, as the user named it).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tallyrig {

// One named path and its bytes: its own, or the sum of its files'.
struct PathSize {
    std::string path;
    std::uint64_t bytes = 0;
};

enum class SizeKind { stored, gzipped };

// Each path's bytes, in the order given; the message of the first path that
// is missing, is neither a file nor a directory, or cannot be read.
std::expected<std::vector<PathSize>, std::string> measure_sizes(std::span<const std::string> paths,
                                                                SizeKind kind);

// The size of the gzip stream (level 9, no name and no time in its header)
// of the file at `path`, compressed as it is read.
std::expected<std::uint64_t, std::string> gzipped_size(const std::string& path);

} // namespace tallyrig
