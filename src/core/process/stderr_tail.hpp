// The end of a command's standard error, kept for messages: a ring of its
// last 4000 bytes, and the one-line text made from them.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tallyrig {

inline constexpr std::size_t stderr_tail_bytes = 4000;
inline constexpr std::size_t stderr_tail_characters = 1000;

// The most recent bytes a command wrote to standard error, at most 4000.
class TailRing {
  public:
    void append(std::string_view chunk);
    std::string bytes() const { return std::string(bytes_.begin(), bytes_.end()); }
    bool truncated() const { return truncated_; }

  private:
    std::deque<char> bytes_;
    bool truncated_ = false;
};

// The tail as one line: lines trimmed and joined by " | ", control
// characters as spaces, invalid UTF-8 as U+FFFD, and at most 1000 characters
// from the end behind a leading "…" when anything was cut.
std::string render_stderr_tail(std::string_view bytes, bool truncated);

} // namespace tallyrig
