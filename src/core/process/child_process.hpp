// Starting a child process, looking at its end, reaping and killing it. The
// process details (posix_spawn, pidfds, wait statuses, signals) stay behind
// these few functions; waiting on a child is the watch's (child_watch.hpp).
#pragma once

#include "core/process/prepared_command.hpp"
#include "core/process/process_tree.hpp"

#include <chrono>
#include <expected>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tallyrig {

// The ends a child is started on, held while it starts: the write ends of
// its output pipes (the watch keeps the read ends, see child_watch.hpp) and
// the read end of an empty pipe whose write end is already closed, its
// standard input, which needs no device node such as /dev/null. All are
// close-on-exec, so no child inherits another's pipe; -1 marks an end not
// held or already handed on.
struct ChildPipes {
    int stdin_read = -1;
    int stdout_write = -1;
    int stderr_write = -1;

    ChildPipes() = default;
    ChildPipes(const ChildPipes&) = delete;
    ChildPipes& operator=(const ChildPipes&) = delete;
    ~ChildPipes(); // closes every end still held
};

// A started child: its pid and how it was started.
struct ChildProcess {
    pid_t pid = -1;
    bool own_process_group = false; // the child leads a process group of its own
    // The monotonic clock read just before the process was created, after
    // everything it needs was prepared, so a run's time is the child's own.
    std::chrono::steady_clock::time_point started_at;
};

// One start of `command`, with its three streams on the ends in `pipes`,
// which it takes: they are closed once the child has them, or with this
// object. Everything the start needs (spawn
// attributes, file actions, argv, environment) is made here, before the clock
// is read, and freed with this object, after the child has been watched to
// its end, so that none of it is timed.
class ChildStart {
  public:
    ChildStart(const PreparedCommand& command, bool own_process_group, ChildPipes& pipes);
    ~ChildStart();
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;

    // Reads the clock and creates the child; called once. A missing program,
    // a directory that cannot be entered, or any part of the set-up that
    // failed is an errno value here, never an exit status or a child started
    // half set up.
    std::expected<ChildProcess, int> spawn();

  private:
    void close_ends();

    const PreparedCommand& command_;
    bool own_process_group_;
    int stdin_read_;
    int stdout_write_;
    int stderr_write_;
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributes_ready_ = false;
    bool actions_ready_ = false;
    int error_ = 0;                                // the first set-up step that failed, or 0
    std::vector<std::string> changed_environment_; // "NAME=value" of each variable set
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// A pidfd for the child, readable once it has ended; -1 where the kernel has
// none (before 5.3).
int open_pidfd(pid_t pid);

// Whether the child has ended, without reaping it: the look of a kernel
// without pidfds. An errno value when the child cannot be looked at.
std::expected<bool, int> has_ended(pid_t pid);

// Reaps a child that has ended: its raw wait status, or an errno value.
std::expected<int, int> reap(const ChildProcess& child);

// Whether the tool has any child at all, ended or not.
bool has_children();

// Reaps, without waiting, every child of the tool that has ended but `kept`
// (the child being watched, whose status is its runner's to read): the
// orphans that came to the tool. Stops early while `kept` has ended and is
// not reaped yet, as the kernel then shows it first; call again once it is.
void reap_ended_children(pid_t kept);

// Waits until the tool has no child left, reaping each as it ends: what a
// command left running, which came to the tool (a reaper of orphans while
// the stop signals are held), is waited for, so that the usage of every
// process below the tool is counted in its children's usage. Answers the
// stop signal that cut the wait short, or 0 once no child is left.
int reap_every_child();

// SIGKILL to the child's process group (when it leads one) and to the child,
// then reaps it. Failures are ignored: the child is being given up.
void kill_and_reap(const ChildProcess& child);

// Kills the child and everything below it, wherever it went (another
// process group or session, or to the tool once its parent ended), less
// `earlier`, what was below the tool before the child started (see
// process_tree.hpp); then reaps the child. Failures are ignored.
void kill_tree_and_reap(const ChildProcess& child, const std::vector<ProcessIdentity>& earlier);

// How long a child that was passed a stop signal may take to end before it
// is killed; a second stop signal cuts it short.
inline constexpr std::chrono::seconds stop_grace(3);

// "{} was terminated by signal {}" or "{} exited with status {}".
std::string describe_exit_status(int status, std::string_view program_text);

} // namespace tallyrig
