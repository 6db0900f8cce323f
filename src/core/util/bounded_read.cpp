// Reads at most max_bytes + 1 bytes: one byte past the cap is proof enough.
// The regular-file read looks at the path before opening it, so no pipe or
// device is opened, and at the open descriptor after, so a file swapped in
// between is still refused; O_NONBLOCK keeps that open from waiting.
#include "core/util/bounded_read.hpp"

#include "core/util/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyrig {
namespace {

// The whole content of `fd`, which this closes, held to `max_bytes`.
std::expected<std::string, std::string> read_and_close(int fd, std::size_t max_bytes,
                                                       std::string_view kind) {
    auto bytes = read_to_end(fd, max_bytes);
    ::close(fd);
    if (!bytes) {
        return std::unexpected(os_error_text(bytes.error()));
    }
    if (bytes->size() > max_bytes) {
        return std::unexpected("file is larger than " +
                               std::to_string(max_bytes / (std::size_t{1024} * 1024)) +
                               " MiB, the most a " + std::string(kind) + " may hold");
    }
    return std::move(*bytes);
}

// Why a file of `mode`, which is not a regular file, is not read.
std::string not_regular_reason(mode_t mode) {
    const std::string_view what = S_ISFIFO(mode)   ? "a named pipe"
                                  : S_ISSOCK(mode) ? "a socket"
                                  : S_ISCHR(mode)  ? "a character device"
                                  : S_ISBLK(mode)  ? "a block device"
                                  : S_ISDIR(mode)  ? "a directory"
                                                   : "a special file";
    return "it is " + std::string(what) + ", not a regular file";
}

} // namespace

std::expected<std::string, int> read_to_end(int fd, std::size_t max_bytes) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(errno);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     std::size_t max_bytes, std::string_view kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    return read_and_close(fd, max_bytes, kind);
}

std::expected<std::string, std::string> read_regular_file_bounded(const std::filesystem::path& path,
                                                                  std::size_t max_bytes,
                                                                  std::string_view kind) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(not_regular_reason(status.st_mode));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular_reason(status.st_mode));
    }
    return read_and_close(fd, max_bytes, kind);
}

} // namespace tallyrig
