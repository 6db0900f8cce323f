// The one loop that waits on a child. Each wake-up reads the clock first, so
// an end is timed at the moment poll saw it, then takes one chunk from every
// pipe that has one: up to 8 KiB copied whole to standard error (and, from
// standard error, into the tail), or up to 64 KiB of gathered output. A pipe
// ends at end of file or a failed read; it is closed then. Pipes a
// background process keeps open past finish's 250 ms are kept in one list of
// the process and polled by every later wait, until they end, so they never
// hold up a command and their output is still copied; past most_held_pipes,
// the oldest command's are closed. A child's end, the watched one's or an
// orphan's, wakes the loop too, and the orphans are reaped then. A status
// line on a terminal wakes the loop when it is due to tick.
#include "core/process/child_watch.hpp"

#include "core/process/process_tree.hpp"
#include "core/process/stop_signals.hpp"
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
// running, oldest first; a watch takes them while it lives. Only the thread
// that runs commands touches them.
std::vector<ChildWatch::HeldPipe>& held_pipes() {
    static std::vector<ChildWatch::HeldPipe> pipes;
    return pipes;
}

std::uint64_t commands_watched = 0;

// Closes the oldest command's held pipes until at most most_held_pipes are
// left, saying so for each command whose pipes are closed.
void bound_held_pipes(std::vector<ChildWatch::HeldPipe>& held) {
    while (held.size() > most_held_pipes) {
        const std::uint64_t oldest = held.front().command;
        write_standard_error("tallyrig: " + held.front().name +
                             ": what its command left running still holds its output; that "
                             "output is dropped from now on, as at most " +
                             std::to_string(most_held_pipes) +
                             " pipes of ended commands are kept open\n");
        std::erase_if(held, [oldest](const ChildWatch::HeldPipe& pipe) {
            if (pipe.command != oldest) {
                return false;
            }
            ::close(pipe.fd);
            return true;
        });
    }
}

timespec to_timespec(std::chrono::steady_clock::duration span) {
    using namespace std::chrono;
    span = std::max(span, steady_clock::duration(0));
    const auto whole = duration_cast<seconds>(span);
    return timespec{static_cast<time_t>(whole.count()),
                    static_cast<long>(duration_cast<nanoseconds>(span - whole).count())};
}

} // namespace

ChildWatch::ChildWatch(std::string name, std::optional<std::size_t> gather_cap)
    : name_(std::move(name)), command_(++commands_watched), gather_cap_(gather_cap) {}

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
    std::vector<HeldPipe>& held = held_pipes();
    held.clear();
    for (std::size_t n = 0; n < held_.size(); ++n) {
        if (polled_[first_held_slot + n].fd >= 0) {
            held.push_back(std::move(held_[n]));
        }
    }
    for (const int fd : handed_on_) {
        if (fd >= 0) {
            held.push_back({fd, command_, name_});
        }
    }
    bound_held_pipes(held);
}

std::expected<void, int> ChildWatch::open_pipes(ChildPipes& pipes) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const auto close_all = [&] {
        for (int* pipe : {in, out, err}) {
            for (int n = 0; n < 2; ++n) {
                if (pipe[n] >= 0) {
                    ::close(pipe[n]);
                }
            }
        }
    };
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close_all();
        return std::unexpected(error);
    }
    // Nothing is ever written to standard input: it ends at once.
    ::close(in[1]);
    pipes.stdin_read = in[0];
    pipes.stdout_write = out[1];
    pipes.stderr_write = err[1];
    held_ = std::move(held_pipes());
    held_pipes().clear();
    polled_.reserve(first_held_slot + held_.size());
    polled_ = {{-1, POLLIN, 0},
               {stop_signal_descriptor(), POLLIN, 0},
               {child_end_descriptor(), POLLIN, 0},
               {out[0], POLLIN, 0},
               {err[0], POLLIN, 0}};
    for (const HeldPipe& pipe : held_) {
        polled_.push_back({pipe.fd, POLLIN, 0});
    }
    // What earlier commands left running is known now, before the child can
    // add to it; when the tool has no child at all, there is none to read.
    take_child_ends();
    reap_ended_children(-1);
    earlier_ = has_children() ? processes_below_self() : std::vector<ProcessIdentity>();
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
    if (polled_[child_end_slot].fd >= 0 && polled_[child_end_slot].revents != 0) {
        take_child_ends();
        reap_ended_children(child_.pid);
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
ChildWatch::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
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
        if (ended_) {
            return WaitEnd::exited;
        }
        if (gathered_past_cap()) {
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

void ChildWatch::kill() {
    // The child is not reaped yet, so its pid and group id still name it and
    // the processes below it.
    kill_tree_and_reap(child_, earlier_);
}

void ChildWatch::stop(int signal) {
    ::kill(child_.own_process_group ? -child_.pid : child_.pid, signal);
    (void)wait(std::chrono::steady_clock::now() + stop_grace);
    kill();
}

std::string ChildWatch::finish() {
    // The end is known and a stop signal is the run's to see; only output,
    // and the orphans that ended meanwhile, are left.
    polled_[pidfd_slot].fd = -1;
    polled_[stop_slot].fd = -1;
    reap_ended_children(-1);
    const auto close_stdout_past_cap = [this] {
        if (gathered_past_cap() && polled_[stdout_slot].fd >= 0) {
            ::close(polled_[stdout_slot].fd); // the value is refused
            polled_[stdout_slot].fd = -1;
        }
    };
    close_stdout_past_cap();
    const auto deadline = std::chrono::steady_clock::now() + tail_wait;
    while (polled_[stdout_slot].fd >= 0 || polled_[stderr_slot].fd >= 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration(0) || !poll_once(left)) {
            break;
        }
        close_stdout_past_cap();
    }
    for (std::size_t n = 0; n < handed_on_.size(); ++n) {
        handed_on_[n] = std::exchange(polled_[stdout_slot + n].fd, -1);
    }
    return render_stderr_tail(tail_.bytes(), tail_.truncated());
}

} // namespace tallyrig
