// Every writer of standard error runs on the one thread that runs commands
// (see child_watch.cpp), so a chunk is written whole without a lock.
#include "core/measure/standard_error.hpp"

#include "core/measure/status_line.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tallyrig {

void write_standard_error_unframed(std::string_view bytes) {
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

void write_standard_error(std::string_view bytes) {
    if (!status_line_live()) {
        write_standard_error_unframed(bytes);
        return;
    }
    write_standard_error_unframed(around_status_line(bytes));
}

} // namespace tallyrig
