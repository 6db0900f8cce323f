// Watching a running child from the calling thread, in one poll loop: its
// end, seen through a pidfd the moment it happens; its output pipes, copied
// to the tool's standard error chunk by chunk as they arrive (a condition's
// standard output is gathered instead); the stop-signal descriptor; the
// ends of other children, orphans that came to the tool, which are reaped
// then; a deadline; and the pipes that background processes of earlier
// commands still hold open, which go on being copied, at most
// most_held_pipes of them. No thread is started for any of it, and nothing
// is made or opened while the child runs.
#pragma once

#include "core/process/child_process.hpp"
#include "core/process/stderr_tail.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace tallyrig {

// What ended a wait: the child's end (and, when asked for, its standard
// output's), the deadline, a stop signal, or gathered output past its cap.
enum class WaitEnd { exited, deadline_passed, stop_signal, output_cap_passed };

// The most pipes of ended commands that are kept open and copied, for
// the background processes that hold them. Each such command keeps one or
// two; past the bound, the oldest command's are closed (with a notice), so
// that a run of many commands that each leave a process behind never runs
// out of descriptors: 16, with the few the tool needs for a running command
// (its pipes, its pidfd, a result file, /proc being read), stays far within
// the smallest limit commonly set, 64, and still copies what a handful of
// servers started for later commands write.
inline constexpr std::size_t most_held_pipes = 16;

class ChildWatch {
  public:
    // `name` is how a notice names the command whose held pipes are closed
    // (in the caller's words). With `gather_cap`, standard output is
    // gathered rather than copied, and a wait ends once more than that many
    // bytes of it have come.
    explicit ChildWatch(std::string name, std::optional<std::size_t> gather_cap = std::nullopt);
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Makes the child's pipes, their ends in `pipes`, and the poll set,
    // reaps the orphans that have ended and notes what is left below the
    // tool, which is not the child's to be killed with it; an errno value
    // when a pipe cannot be made.
    std::expected<void, int> open_pipes(ChildPipes& pipes);

    // Watches `child`, just started on those pipes.
    void watch(const ChildProcess& child);

    // Waits until the child has ended, the deadline passes, a stop signal
    // comes or the gathered output passes its cap. The child is not reaped,
    // so its pid and its group's id still name it. An errno value when
    // waiting fails, or when the gathered output cannot be read.
    std::expected<WaitEnd, int> wait(std::optional<std::chrono::steady_clock::time_point> deadline);

    // When the child's end was seen, once a wait has answered `exited`.
    std::chrono::steady_clock::time_point ended_at() const { return ended_at_; }

    // Whether standard output is still open: a failed wait was reading it.
    bool stdout_open() const {
        return polled_.size() > stdout_slot && polled_[stdout_slot].fd >= 0;
    }

    // Kills the child and every process it started, whatever process group
    // or session it moved to, and reaps the child.
    void kill();

    // Passes `signal` to the child (to its process group when it leads
    // one), gives it stop_grace to end while its output is still copied (a
    // second stop signal cuts the grace short), then kills it and every
    // process it started, as kill does.
    void stop(int signal);

    // Once the child is reaped: copies its output until both pipes end, for
    // at most 250 ms (gathered standard output only up to its cap), and
    // renders the stderr tail. A pipe still open then (a background process
    // holds it) is copied on by later waits.
    std::string finish();

    // The gathered standard output.
    std::string& gathered() { return gathered_; }

    // A pipe of an ended command that a background process still holds.
    struct HeldPipe {
        int fd = -1;
        std::uint64_t command = 0; // which watch it came from, counted from 1
        std::string name;          // that command's name
    };

  private:
    // The poll set: the pidfd, the stop-signal descriptor, the child-end
    // descriptor, the two pipes, then the pipes earlier commands left held
    // (held_[n] is at first_held_slot + n).
    static constexpr std::size_t pidfd_slot = 0;
    static constexpr std::size_t stop_slot = 1;
    static constexpr std::size_t child_end_slot = 2;
    static constexpr std::size_t stdout_slot = 3;
    static constexpr std::size_t stderr_slot = 4;
    static constexpr std::size_t first_held_slot = 5;

    std::expected<void, int> poll_once(std::optional<std::chrono::steady_clock::duration> timeout);
    std::expected<void, int> take_output(std::size_t slot);
    bool gathered_past_cap() const { return gather_cap_ && gathered_.size() > *gather_cap_; }

    std::string name_;
    std::uint64_t command_;
    std::optional<std::size_t> gather_cap_;
    std::vector<pollfd> polled_;
    std::vector<HeldPipe> held_;
    std::vector<ProcessIdentity> earlier_; // below the tool before the child started
    ChildProcess child_;
    int pidfd_ = -1;
    bool ended_ = false;
    bool stop_pending_ = false;
    std::chrono::steady_clock::time_point ended_at_;
    std::string gathered_;
    TailRing tail_;
    std::array<int, 2> handed_on_{-1, -1}; // pipes left to later waits by finish
};

} // namespace tallyrig
