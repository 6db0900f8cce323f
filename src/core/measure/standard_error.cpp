// Every writer of standard error runs on the one thread that runs commands
// (see child_watch.cpp), so a chunk is written whole without a lock.
#include "core/measure/standard_error.hpp"

#include <cerrno>
#include <unistd.h>

namespace tallyrig {

void write_standard_error(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace tallyrig
