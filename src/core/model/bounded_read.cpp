// Reads at most max_bytes + 1 bytes: one byte past the cap is proof enough.
#include "core/model/bounded_read.hpp"

#include "core/model/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tallyrig {

std::expected<std::string, int> read_to_end(int fd, std::size_t max_bytes) {
    std::string bytes;
    char buffer[65536];
    // The loop ends as soon as the buffer holds more than max_bytes, so the string never grows
    // past max_bytes plus one 64 KiB read; with max_bytes 10, a first read of 65536 bytes ends it
    // at once.
    while (bytes.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(errno);
        }
        // A zero-byte read is end of file, the only way a result within the cap is returned.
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
    auto bytes = read_to_end(fd, max_bytes);
    ::close(fd);
    if (!bytes) {
        return std::unexpected(os_error_text(bytes.error()));
    }
    if (bytes->size() > max_bytes) {
        // Whole MiB, rounded down: a cap of 5 MiB plus one byte reads "5 MiB".
        return std::unexpected("file is larger than " + std::to_string(max_bytes / (1024 * 1024)) +
                               " MiB, the most a " + std::string(kind) + " may hold");
    }
    return std::move(*bytes);
}

} // namespace tallyrig
