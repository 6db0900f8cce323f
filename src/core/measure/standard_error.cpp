// One lock for every writer of standard error. The mutex is never destroyed,
// so a reader thread still copying output while the process exits finds it
// intact.
#include "core/measure/standard_error.hpp"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace tallyrig {
namespace {

std::mutex& standard_error_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

} // namespace

void write_standard_error(std::string_view bytes) {
    const std::lock_guard<std::mutex> hold(standard_error_lock());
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
