// Watching a running child from the calling thread, in one poll loop: its
// end, seen through a pidfd the moment it happens; its output pipes, copied
// to the tool's standard error chunk by chunk as they arrive (a condition's
// standard output is gathered instead); the stop-signal descriptor; a
// deadline; and the pipes that background processes of earlier commands
// still hold open, which go on being copied. No thread is started for any
// of it, and nothing is made or opened while the child runs.
#pragma once

#include "core/measure/child_process.hpp"
#include "core/measure/stderr_tail.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace tallyrig {

// What ended a wait: the child's end (and, when asked for, its standard
// output's), the deadline, a stop signal, or gathered output past its cap.
enum class WaitEnd { exited, deadline_passed, stop_signal, output_cap_passed };

class ChildWatch {
  public:
    // With `gather_cap`, standard output is gathered rather than copied, and
    // a wait ends once more than that many bytes of it have come.
    explicit ChildWatch(std::optional<std::size_t> gather_cap = std::nullopt);
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Makes the child's two output pipes, their write ends in `pipes`, and
    // the poll set; an errno value when a pipe cannot be made.
    std::expected<void, int> open_pipes(ChildPipes& pipes);

    // Watches `child`, just started on those pipes.
    void watch(const ChildProcess& child);

    // Waits until the child has ended (with `until_stdout_ends`, and its
    // standard output has ended too), the deadline passes, a stop signal
    // comes or the gathered output passes its cap. The child is not reaped,
    // so its pid and its group's id still name it. An errno value when
    // waiting fails, or when the gathered output cannot be read.
    std::expected<WaitEnd, int> wait(bool until_stdout_ends,
                                     std::optional<std::chrono::steady_clock::time_point> deadline);

    // When the child's end was seen, once a wait has answered `exited`.
    std::chrono::steady_clock::time_point ended_at() const { return ended_at_; }

    // Whether standard output is still open: a failed wait was reading it.
    bool stdout_open() const {
        return polled_.size() > stdout_slot && polled_[stdout_slot].fd >= 0;
    }

    // Passes `signal` to the child (to its process group when it leads
    // one), gives it stop_grace to end while its output is still copied (a
    // second stop signal cuts the grace short), then kills and reaps it with
    // what is left of its group.
    void stop(int signal);

    // Once the child is reaped: copies its output until both pipes end, for
    // at most 250 ms, and renders the stderr tail. A pipe still open then (a
    // background process holds it) is copied on by later waits.
    std::string finish();

    // The gathered standard output.
    std::string& gathered() { return gathered_; }

  private:
    // The poll set: the pidfd, the stop-signal descriptor, the two pipes,
    // then the pipes earlier commands left held.
    static constexpr std::size_t pidfd_slot = 0;
    static constexpr std::size_t stop_slot = 1;
    static constexpr std::size_t stdout_slot = 2;
    static constexpr std::size_t stderr_slot = 3;
    static constexpr std::size_t first_held_slot = 4;

    std::expected<void, int> poll_once(std::optional<std::chrono::steady_clock::duration> timeout);
    std::expected<void, int> take_output(std::size_t slot);

    std::optional<std::size_t> gather_cap_;
    std::vector<pollfd> polled_;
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
