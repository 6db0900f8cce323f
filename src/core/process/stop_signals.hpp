// The signals that ask the tool to stop: SIGINT (Ctrl-C), SIGTERM (a
// supervisor or a cancelled CI job) and SIGHUP (a closed terminal). While a
// check runs, they are held: blocked in every thread and read through a
// descriptor, so the runner can pass one on to the command it is running,
// reap that command and let the run unwind, removing its result file and
// killing whatever the commands left running, before the tool ends by the
// same signal. A signal that was ignored when the tool started stays ignored.
#pragma once

namespace tallyrig {

// Holds the stop signals from construction to destruction, on the main
// thread, one hold at a time. If they cannot be held, they keep their
// default actions and the run goes on as before. While held, the tool is
// also the reaper of what its commands leave running when they end (see
// child_end_descriptor); a hold that ends after a stop signal kills all of
// that, wherever it runs. Without a stop, it outlives the tool as it always
// did.
class StopSignalHold {
  public:
    StopSignalHold();
    ~StopSignalHold();
    StopSignalHold(const StopSignalHold&) = delete;
    StopSignalHold& operator=(const StopSignalHold&) = delete;
};

// Readable once a stop signal is pending; -1 while none are held (poll
// skips a negative descriptor, so callers need not ask).
int stop_signal_descriptor();

// Readable once a child of the tool has ended, its own command or an orphan
// that came to it (SIGCHLD is held too); -1 while nothing is held, when no
// orphan comes to the tool.
int child_end_descriptor();

// Takes in the pending child ends, before the children are reaped.
void take_child_ends();

// The first stop signal received while held, taking in any pending one; 0
// when none has come.
int stop_signal_received();

// Takes in a pending stop signal, as stop_signal_received does, and answers
// whether one was pending: a second signal that cuts a grace short.
bool take_pending_stop_signal();

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other number.
const char* stop_signal_name(int signal);

// Ends the process by `signal` with its default action, so the caller sees
// the status a shell reports as 128 + the signal's number.
[[noreturn]] void end_by_signal(int signal);

} // namespace tallyrig
