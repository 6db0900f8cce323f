// Starting a child process and seeing it exit. The process details
// (posix_spawn, pipes, pidfds, signals) stay behind these few functions.
#pragma once

#include "core/measure/prepared_command.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <sys/types.h>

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
// program or a directory that cannot be entered is an errno value here, never
// an exit status.
std::expected<ChildProcess, int> start_child(const PreparedCommand& command, bool own_process_group,
                                             ChildPipes& pipes);

// An exit as seen: the raw wait status and the monotonic instant it was noticed.
struct ExitSeen {
    int status = 0;
    std::chrono::steady_clock::time_point noticed_at;
};

// Waits for `child` to exit and reaps it, at most until `deadline`; answers
// nothing when the deadline passed first (the child is then still running),
// or an errno value. The exit is noticed at once through a pidfd; where
// pidfds are missing, a deadline falls back to polling every 1..50 ms.
std::expected<std::optional<ExitSeen>, int>
wait_for_exit(const ChildProcess& child,
              std::optional<std::chrono::steady_clock::time_point> deadline);

// SIGKILL to the child's process group (when it leads one) and to the child,
// then reaps it. Failures are ignored: the child is being given up.
void kill_and_reap(const ChildProcess& child);

// "{} was terminated by signal {}" or "{} exited with status {}".
std::string describe_exit_status(int status, std::string_view program_text);

} // namespace tallyrig
