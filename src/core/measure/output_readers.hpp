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

// Gives the child a pipe for standard error, and for standard output when
// `read_stdout`, each with a detached reader already waiting on its read end
// (the write ends land in `pipes`). Readers are ready before the child
// starts, so their start-up is no part of its measured time; a reader blocks
// until the child writes or ends. On failure the message is "cannot run
// {program}: {error}" when no pipe could be made, or "cannot read the
// {stream} of {program}: {error}" when no reader thread could be started.
std::expected<OutputReaders, std::string> start_output_readers(ChildPipes& pipes, bool read_stdout,
                                                               std::string_view program_text);

// Waits up to 250 ms for every reader to finish, then renders the tail kept so
// far. A reader still blocked (a background process holds the pipe open) goes
// on copying to standard error on its own.
std::string collect_stderr_tail(const OutputReaders& readers);

} // namespace tallyrig
