// Reading a descriptor or a small file whole, with a cap, so an oversized or
// endless file (/dev/zero, a runaway writer) is refused without being held in
// memory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyrig {

// Everything `fd` yields until its end, retrying reads a signal interrupts;
// reading stops once more than `max_bytes` have arrived (within one read's
// worth), so a result longer than `max_bytes` tells the caller the cap was
// passed. Fails with the errno of a failed read.
// The descriptor stays open.
std::expected<std::string, int> read_to_end(int fd, std::size_t max_bytes);

// The bytes of `path`, or why not: the system error text, or "file is larger
// than N MiB, the most a {kind} may hold" once more than `max_bytes` arrived.
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::size_t max_bytes, std::string_view kind);

} // namespace tallyrig
