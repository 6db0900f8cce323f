// The one handle on standard output that every report byte goes through.
// Writes are line-buffered: each completed line reaches the operating system
// before the write that completed it returns, so a failing write is noticed
// at the line where it happens and earlier lines are already delivered.
#pragma once

#include "core/util/text_sink.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallyrig {

class ReportOutput final : public TextSink {
  public:
    explicit ReportOutput(int fd) : fd_(fd) {}
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;

    // Appends `text`; hands every completed line to the system. After the
    // first failure nothing more is written and the same error is answered.
    std::expected<void, WriteError> write(std::string_view text) override;

    // Hands over a last, unterminated line.
    std::expected<void, WriteError> flush();

  private:
    std::expected<void, WriteError> write_all(std::string_view bytes);

    int fd_;
    std::string pending_;
    int failed_ = 0;
};

// Writes `text` whole to file descriptor `fd`, retrying short writes and
// interruptions; answers errno on failure.
std::expected<void, WriteError> write_fully(int fd, std::string_view text);

} // namespace tallyrig
