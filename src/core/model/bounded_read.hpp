// Reading a small file whole, with a cap, so an oversized or endless file
// (/dev/zero, a runaway writer) is refused without being held in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyrig {

// The bytes of `path`, or why not: the system error text, or "file is larger
// than N MiB, the most a {kind} may hold" once more than `max_bytes` arrived.
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::size_t max_bytes, std::string_view kind);

} // namespace tallyrig
