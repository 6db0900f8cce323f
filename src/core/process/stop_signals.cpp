// Holding the stop signals through a signalfd: with the signals blocked, a
// signal is never handled in the middle of something; it waits, pending,
// until a wait of the runner sees the descriptor readable. The children
// start with an empty mask (see ChildStart), and the tool starts no thread
// that could take them in by accident. All of this state belongs to the main
// thread.
#include "core/process/stop_signals.hpp"

#include "core/process/process_tree.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tallyrig {
namespace {

constexpr int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

struct HoldState {
    int descriptor = -1;
    int child_end_descriptor = -1;
    sigset_t mask_before{};
    int first_received = 0;
    int reaper_before = 0;
    struct sigaction child_end_action_before {};
    bool child_end_action_saved = false;
};

HoldState hold_state;

// The stop signals the tool does not ignore. One ignored from the start (a
// background job of a script ignores SIGINT) must stay ignored; held, the
// kernel would queue it all the same.
sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : stop_signal_numbers) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

// Kills every process below the tool and reaps what comes to it, until
// none is left: the run is stopping, and all of it, wherever it runs, was
// started by the commands of this run or of none. Bounded, against a tree
// that forks faster than it can be killed.
void kill_adopted_processes() {
    constexpr int most_rounds = 64;
    for (int round = 0; round < most_rounds; ++round) {
        if (kill_processes_below_self({}) == 0) {
            return;
        }
        // Every process below the tool is dying: each comes to it, as its
        // parent ends, and is reaped, until it has no child left.
        int status = 0;
        while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
        }
    }
}

} // namespace

StopSignalHold::StopSignalHold() {
    if (hold_state.descriptor >= 0) {
        return;
    }
    // SIGCHLD is at its default action while held, whatever else is: a
    // parent that ignores it (the setting is inherited) would have the
    // kernel reap every child before its status could be read.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    hold_state.child_end_action_saved =
        ::sigaction(SIGCHLD, &default_action, &hold_state.child_end_action_before) == 0;
    const sigset_t set = stop_signal_set();
    hold_state.first_received = 0;
    if (sigisemptyset(&set)) {
        return;
    }
    sigset_t held = set;
    sigaddset(&held, SIGCHLD);
    if (::pthread_sigmask(SIG_BLOCK, &held, &hold_state.mask_before) != 0) {
        return;
    }
    hold_state.descriptor = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (hold_state.descriptor < 0) {
        ::pthread_sigmask(SIG_SETMASK, &hold_state.mask_before, nullptr);
        return;
    }
    // What a command leaves running when it ends comes to the tool instead
    // of to init, so that a stop finds it: a signal sent to the whole group
    // may end a command before the tool has even seen the signal. What comes
    // is reaped as it ends, seen through a second descriptor (SIGCHLD), so
    // that no zombie counts against a limit of processes while the run goes
    // on.
    sigset_t child_end;
    sigemptyset(&child_end);
    sigaddset(&child_end, SIGCHLD);
    hold_state.child_end_descriptor = ::signalfd(-1, &child_end, SFD_NONBLOCK | SFD_CLOEXEC);
    ::prctl(PR_GET_CHILD_SUBREAPER, &hold_state.reaper_before);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

StopSignalHold::~StopSignalHold() {
    if (hold_state.descriptor >= 0) {
        // Once the run is stopping, later signals are taken in here rather
        // than acted on when the mask is restored: the first one decides the
        // ending. Otherwise one that came after the last look ends the tool
        // by its default action as soon as the mask is restored.
        if (hold_state.first_received != 0) {
            while (take_pending_stop_signal()) {
            }
            kill_adopted_processes();
        }
        ::close(hold_state.descriptor);
        hold_state.descriptor = -1;
        if (hold_state.child_end_descriptor >= 0) {
            ::close(hold_state.child_end_descriptor);
            hold_state.child_end_descriptor = -1;
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, hold_state.reaper_before);
        ::pthread_sigmask(SIG_SETMASK, &hold_state.mask_before, nullptr);
    }
    if (std::exchange(hold_state.child_end_action_saved, false)) {
        ::sigaction(SIGCHLD, &hold_state.child_end_action_before, nullptr);
    }
}

int child_end_descriptor() {
    return hold_state.child_end_descriptor;
}

void take_child_ends() {
    if (hold_state.child_end_descriptor < 0) {
        return;
    }
    // SIGCHLD is not queued: it is pending at most once for the process and
    // once for the thread, so one read with room for both takes every one
    // pending, and no second read is needed to find the descriptor empty.
    signalfd_siginfo infos[2]{};
    ssize_t n = -1;
    do {
        n = ::read(hold_state.child_end_descriptor, infos, sizeof infos);
    } while (n < 0 && errno == EINTR);
}

int stop_signal_descriptor() {
    return hold_state.descriptor;
}

bool take_pending_stop_signal() {
    if (hold_state.descriptor < 0) {
        return false;
    }
    signalfd_siginfo info{};
    ssize_t n = -1;
    do {
        n = ::read(hold_state.descriptor, &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof info)) {
        return false;
    }
    if (hold_state.first_received == 0) {
        hold_state.first_received = static_cast<int>(info.ssi_signo);
    }
    return true;
}

int stop_signal_received() {
    if (hold_state.first_received == 0) {
        take_pending_stop_signal();
    }
    return hold_state.first_received;
}

const char* stop_signal_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void end_by_signal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached for the three stop signals, whose default action ends the process.
    ::_exit(128 + signal);
}

} // namespace tallyrig
