// The threads that drain a running child's output pipes: each copies its
// pipe to the tool's standard error as chunks arrive, the standard-error one
// also keeps the last 4000 bytes, and each reports once when its pipe ends.
#pragma once

#include "core/measure/child_process.hpp"
#include "core/measure/stderr_tail.hpp"

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tallyrig {

// Shared by one child's readers and the runner; `lock` guards the rest.
struct ReaderState {
    std::mutex lock;
    std::condition_variable finished_changed;
    int finished = 0;
    TailRing tail;
};

struct OutputReaders {
    std::shared_ptr<ReaderState> state;
    int started = 0;
};

// Starts a detached reader for each pipe of `child` still open (stdout_fd or
// stderr_fd of -1 was taken by the caller). On failure the child is killed
// (with its group when `kill_group`) and reaped, and the message is
// "cannot read the {stream} of {program}: {error}".
std::expected<OutputReaders, std::string> start_output_readers(ChildProcess& child, bool kill_group,
                                                               std::string_view program_text);

// Waits up to 250 ms for every reader to finish, then renders the tail kept so
// far. A reader still blocked (a background process holds the pipe open) goes
// on copying to standard error on its own.
std::string collect_stderr_tail(const OutputReaders& readers);

} // namespace tallyrig
