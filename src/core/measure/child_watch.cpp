// The one loop that waits on a child. Each wake-up reads the clock first, so
// an end is timed at the moment poll saw it, then takes one chunk from every
// pipe that has one: up to 8 KiB copied whole to standard error (and, from
// standard error, into the tail), or up to 64 KiB of gathered output. A pipe
// ends at end of file or a failed read; it is closed then. Pipes a
// background process keeps open past finish's 250 ms are kept in one list of
// the process and polled by every later wait, until they end, so they never
// hold up a command and their output is still copied. A status line on a
// terminal wakes the loop when it is due to tick.
#include "core/measure/child_watch.hpp"

#include "core/measure/stop_signals.hpp"
#include "core/terminal/standard_error.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tallyrig {
namespace {

constexpr std::size_t copy_chunk_bytes = 8192;
constexpr std::size_t gather_chunk_bytes = 65536;
constexpr auto tail_wait = std::chrono::milliseconds(250);

// The read ends of pipes still held open by what earlier commands left
// running. Only the thread that runs commands touches it.
std::vector<int>& held_pipes() {
    static std::vector<int> pipes;
    return pipes;
}

timespec to_timespec(std::chrono::steady_clock::duration span) {
    using namespace std::chrono;
    span = std::max(span, steady_clock::duration(0));
    const auto whole = duration_cast<seconds>(span);
    return timespec{static_cast<time_t>(whole.count()),
                    static_cast<long>(duration_cast<nanoseconds>(span - whole).count())};
}

} // namespace

ChildWatch::ChildWatch(std::optional<std::size_t> gather_cap) : gather_cap_(gather_cap) {}

ChildWatch::~ChildWatch() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
    if (polled_.empty()) {
        return;
    }
    for (const std::size_t slot : {stdout_slot, stderr_slot}) {
        if (polled_[slot].fd >= 0) {
            ::close(polled_[slot].fd);
        }
    }
    std::vector<int>& held = held_pipes();
    held.clear();
    for (std::size_t slot = first_held_slot; slot < polled_.size(); ++slot) {
        if (polled_[slot].fd >= 0) {
            held.push_back(polled_[slot].fd);
        }
    }
    for (const int fd : handed_on_) {
        if (fd >= 0) {
            held.push_back(fd);
        }
    }
}

std::expected<void, int> ChildWatch::open_pipes(ChildPipes& pipes) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(error);
    }
    pipes.stdout_write = out[1];
    pipes.stderr_write = err[1];
    const std::vector<int>& held = held_pipes();
    polled_.reserve(first_held_slot + held.size());
    polled_ = {{-1, POLLIN, 0},
               {stop_signal_descriptor(), POLLIN, 0},
               {out[0], POLLIN, 0},
               {err[0], POLLIN, 0}};
    for (const int fd : held) {
        polled_.push_back({fd, POLLIN, 0});
    }
    return {};
}

void ChildWatch::watch(const ChildProcess& child) {
    child_ = child;
    pidfd_ = open_pidfd(child.pid);
    polled_[pidfd_slot].fd = pidfd_;
}

std::expected<void, int>
ChildWatch::poll_once(std::optional<std::chrono::steady_clock::duration> timeout) {
    const timespec left = to_timespec(timeout.value_or(std::chrono::steady_clock::duration(0)));
    const int ready = ::ppoll(polled_.data(), polled_.size(), timeout ? &left : nullptr, nullptr);
    const auto now = std::chrono::steady_clock::now();
    if (ready < 0) {
        return errno == EINTR ? std::expected<void, int>() : std::unexpected(errno);
    }
    if (ready == 0) {
        return {};
    }
    if (polled_[pidfd_slot].fd >= 0 && polled_[pidfd_slot].revents != 0) {
        ended_ = true;
        ended_at_ = now;
        polled_[pidfd_slot].fd = -1;
    }
    if (polled_[stop_slot].fd >= 0 && polled_[stop_slot].revents != 0) {
        stop_pending_ = true;
    }
    for (std::size_t slot = stdout_slot; slot < polled_.size(); ++slot) {
        if (polled_[slot].fd >= 0 && polled_[slot].revents != 0) {
            if (auto taken = take_output(slot); !taken) {
                return taken;
            }
        }
    }
    return {};
}

std::expected<void, int> ChildWatch::take_output(std::size_t slot) {
    const bool gathering = slot == stdout_slot && gather_cap_;
    char buffer[gather_chunk_bytes];
    const ssize_t n =
        ::read(polled_[slot].fd, buffer, gathering ? gather_chunk_bytes : copy_chunk_bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return {};
    }
    if (n < 0 && gathering) {
        return std::unexpected(errno);
    }
    if (n <= 0) {
        ::close(polled_[slot].fd);
        polled_[slot].fd = -1;
        return {};
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (gathering) {
        gathered_.append(chunk);
        return {};
    }
    write_standard_error(chunk);
    if (slot == stderr_slot) {
        tail_.append(chunk);
    }
    return {};
}

std::expected<WaitEnd, int>
ChildWatch::wait(bool until_stdout_ends,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    // Without a pidfd the child is looked at every 1, 2, 4, ... ms, capped at
    // 50 ms and cut short to the time left.
    milliseconds delay(1);
    for (;;) {
        if (!ended_ && pidfd_ < 0) {
            const auto ended = has_ended(child_.pid);
            if (!ended) {
                return std::unexpected(ended.error());
            }
            if (*ended) {
                ended_ = true;
                ended_at_ = steady_clock::now();
            }
        }
        if (ended_ && (!until_stdout_ends || polled_[stdout_slot].fd < 0)) {
            return WaitEnd::exited;
        }
        if (gather_cap_ && gathered_.size() > *gather_cap_) {
            return WaitEnd::output_cap_passed;
        }
        if (std::exchange(stop_pending_, false) && take_pending_stop_signal()) {
            return WaitEnd::stop_signal;
        }
        std::optional<steady_clock::duration> sleep;
        if (deadline) {
            sleep = *deadline - steady_clock::now();
            if (*sleep <= steady_clock::duration(0)) {
                return WaitEnd::deadline_passed;
            }
        }
        if (!ended_ && pidfd_ < 0) {
            sleep = sleep ? std::min<steady_clock::duration>(*sleep, delay) : delay;
            delay = std::min(delay * 2, milliseconds(50));
        }
        if (const auto due = status_line_due()) {
            const steady_clock::duration until_due = *due - steady_clock::now();
            sleep = sleep ? std::min(*sleep, until_due) : until_due;
        }
        if (auto polled = poll_once(sleep); !polled) {
            return std::unexpected(polled.error());
        }
        tick_status_line();
    }
}

void ChildWatch::stop(int signal) {
    ::kill(child_.own_process_group ? -child_.pid : child_.pid, signal);
    (void)wait(false, std::chrono::steady_clock::now() + stop_grace);
    // The child is not reaped yet, so its pid and group id still name it and
    // whatever it left running in its group.
    kill_and_reap(child_);
}

std::string ChildWatch::finish() {
    // The end is known and a stop signal is the run's to see; only output is left.
    polled_[pidfd_slot].fd = -1;
    polled_[stop_slot].fd = -1;
    if (gather_cap_ && polled_[stdout_slot].fd >= 0) {
        ::close(polled_[stdout_slot].fd); // the value is taken, or refused
        polled_[stdout_slot].fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + tail_wait;
    while (polled_[stdout_slot].fd >= 0 || polled_[stderr_slot].fd >= 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration(0) || !poll_once(left)) {
            break;
        }
    }
    for (std::size_t n = 0; n < handed_on_.size(); ++n) {
        handed_on_[n] = std::exchange(polled_[stdout_slot + n].fd, -1);
    }
    return render_stderr_tail(tail_.bytes(), tail_.truncated());
}

} // namespace tallyrig
