// Line-buffered writing to standard output with errors as values.
#include "cli/report_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace tallyrig {

// write may accept fewer bytes than asked, so the loop advances past what was taken and retries
// the rest; an interrupted call is repeated.
std::expected<void, WriteError> write_fully(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(WriteError{errno});
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, WriteError> ReportOutput::write_all(std::string_view bytes) {
    // The first error is sticky: no further bytes are attempted, and every later call answers the
    // same errno.
    if (failed_ != 0) {
        return std::unexpected(WriteError{failed_});
    }
    auto written = write_fully(fd_, bytes);
    if (!written) {
        failed_ = written.error().error_number;
    }
    return written;
}

std::expected<void, WriteError> ReportOutput::write(std::string_view text) {
    if (failed_ != 0) {
        return std::unexpected(WriteError{failed_});
    }
    // Everything through the last line feed is sent now and the tail waits. For example, with
    // pending "ab" and text "c\nd", it writes "abc\n" and keeps "d".
    const std::size_t last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
        pending_ += text;
        return {};
    }
    pending_ += text.substr(0, last_newline + 1);
    // pending_ is set to the new tail before the write, so the tail is kept whether or not the
    // write succeeds.
    std::string complete = std::move(pending_);
    pending_ = std::string(text.substr(last_newline + 1));
    return write_all(complete);
}

std::expected<void, WriteError> ReportOutput::flush() {
    // With nothing pending, flush still reports an earlier failure so the caller sees it.
    if (pending_.empty()) {
        return failed_ != 0 ? std::expected<void, WriteError>(std::unexpected(WriteError{failed_}))
                            : std::expected<void, WriteError>();
    }
    std::string rest = std::move(pending_);
    pending_.clear();
    return write_all(rest);
}

} // namespace tallyrig
