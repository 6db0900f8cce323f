// Starting a child process, seeing it exit, and stopping it. The process
// details (posix_spawn, pipes, pidfds, signals) stay behind these few
// functions.
#pragma once

#include "core/measure/prepared_command.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>

namespace tallyrig {

// The ends of a child's output pipes that the runner holds while the child
// starts: the write ends the child gets, and the read end of standard output
// when the caller reads it itself (the output readers own the other read
// ends). All are close-on-exec, so no child inherits another's pipe; -1 marks
// an end not held or already handed on.
struct ChildPipes {
    int stdout_read = -1;
    int stdout_write = -1;
    int stderr_write = -1;

    ChildPipes() = default;
    ChildPipes(const ChildPipes&) = delete;
    ChildPipes& operator=(const ChildPipes&) = delete;
    ~ChildPipes(); // closes every end still held
};

// Opens the standard-output pipe, for a caller that reads it itself; an errno
// value on failure. The output readers provide the pipes they read.
std::expected<void, int> open_stdout_pipe(ChildPipes& pipes);

// A started child: its pid and how it was started.
struct ChildProcess {
    pid_t pid = -1;
    bool own_process_group = false; // the child leads a process group of its own
    // The monotonic clock read just before the process was created, after
    // everything it needs was prepared, so a run's time is the child's own.
    std::chrono::steady_clock::time_point started_at;
};

// Starts `command` with standard input on /dev/null and its output streams on
// the write ends of `pipes`, which are closed here whatever happens. A missing
// program, a directory that cannot be entered, or any part of the set-up that
// fails is an errno value here, never an exit status or a child started half
// set up.
std::expected<ChildProcess, int> start_child(const PreparedCommand& command, bool own_process_group,
                                             ChildPipes& pipes);

// An exit as seen: the raw wait status and the monotonic instant it was noticed.
struct ExitSeen {
    int status = 0;
    std::chrono::steady_clock::time_point noticed_at;
};

// Why a wait ended without an exit: the deadline passed (the child is still
// running), or a stop signal came (see stop_signals.hpp).
struct DeadlinePassed {};
struct StopSignalCame {
    int signal = 0;
};
using WaitEnd = std::variant<ExitSeen, DeadlinePassed, StopSignalCame>;

// Waits for `child` to exit and reaps it, at most until `deadline` and only
// until a stop signal comes; an errno value when waiting fails. The exit is
// noticed at once through a pidfd; where pidfds are missing, the wait polls
// every 1..50 ms.
std::expected<WaitEnd, int>
wait_for_exit(const ChildProcess& child,
              std::optional<std::chrono::steady_clock::time_point> deadline);

// SIGKILL to the child's process group (when it leads one) and to the child,
// then reaps it. Failures are ignored: the child is being given up.
void kill_and_reap(const ChildProcess& child);

// How long a child that was passed a stop signal may take to end before it
// is killed; a second stop signal cuts it short.
inline constexpr std::chrono::seconds stop_grace(3);

// Passes `signal` to the child (to its process group when it leads one),
// gives it stop_grace to end, then kills and reaps the child with what is
// left of its group. What it left running elsewhere is the stop-signal
// hold's to end (see stop_signals.hpp).
void stop_child(const ChildProcess& child, int signal);

// What a capped read of a child's output pipe gathered.
struct OutputRead {
    std::string bytes;    // more than the cap when the cap was passed
    bool stopped = false; // a stop signal came before the pipe ended
};

// Reads `fd` until it ends, until more than `max_bytes` have arrived, or
// until a stop signal comes; an errno value when a read fails.
std::expected<OutputRead, int> read_output(int fd, std::size_t max_bytes);

// "{} was terminated by signal {}" or "{} exited with status {}".
std::string describe_exit_status(int status, std::string_view program_text);

} // namespace tallyrig
