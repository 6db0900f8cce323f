// Reading a descriptor or a small file whole, with a cap, so an oversized or
// endless file (/dev/zero, a runaway writer) is refused without being held in
// memory; and, for a file another program hands over, reading only a regular
// file, so a named pipe or device put in its place never blocks the reader.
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

// As read_bounded, but only a regular file is read; a symbolic link is
// followed to what it names. Anything else is refused by its kind, "it is a
// named pipe, not a regular file" (a socket, a character device, a block
// device, a directory likewise), and is not opened at all unless it took the
// place of a regular file during the call; the open never waits.
std::expected<std::string, std::string> read_regular_file_bounded(const std::filesystem::path& path,
                                                                  std::size_t max_bytes,
                                                                  std::string_view kind);

} // namespace tallyrig
