// Holding the stop signals through a signalfd: with the signals blocked, a
// signal is never handled in the middle of something; it waits, pending,
// until a wait of the runner sees the descriptor readable. The children
// start with an empty mask (see ChildStart), and the tool starts no thread
// that could take them in by accident. All of this state belongs to the main
// thread.
#include "core/measure/stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tallyrig {
namespace {

constexpr int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

struct HoldState {
    int descriptor = -1;
    sigset_t mask_before{};
    int first_received = 0;
    int reaper_before = 0;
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

// The pids of the tool's own children, read off /proc: the parent is the
// fourth field of /proc/PID/stat, after a command name in parentheses that
// may itself hold spaces and parentheses.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const int fd =
            ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n <= 0) {
            continue;
        }
        const std::string_view stat(buffer, static_cast<std::size_t>(n));
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) {
            continue;
        }
        // ") S 1234 ...": skip ") ", the state and a space.
        if (std::strtol(stat.data() + name_end + 4, nullptr, 10) == self) {
            children.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return children;
}

// Kills and reaps every process that came to the tool as an orphan, then the
// orphans those leave, until none is left; bounded, against a process that
// forks faster than it can be killed.
void kill_adopted_processes() {
    constexpr int most_rounds = 64;
    for (int round = 0; round < most_rounds; ++round) {
        const std::vector<pid_t> children = own_children();
        if (children.empty()) {
            return;
        }
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : children) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

} // namespace

StopSignalHold::StopSignalHold() {
    if (hold_state.descriptor >= 0) {
        return;
    }
    const sigset_t set = stop_signal_set();
    hold_state.first_received = 0;
    if (sigisemptyset(&set)) {
        return;
    }
    if (::pthread_sigmask(SIG_BLOCK, &set, &hold_state.mask_before) != 0) {
        return;
    }
    hold_state.descriptor = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (hold_state.descriptor < 0) {
        ::pthread_sigmask(SIG_SETMASK, &hold_state.mask_before, nullptr);
        return;
    }
    // What a command leaves running when it ends comes to the tool instead
    // of to init, so that a stop finds it: a signal sent to the whole group
    // may end a command before the tool has even seen the signal.
    ::prctl(PR_GET_CHILD_SUBREAPER, &hold_state.reaper_before);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

StopSignalHold::~StopSignalHold() {
    if (hold_state.descriptor < 0) {
        return;
    }
    // Once the run is stopping, later signals are taken in here rather than
    // acted on when the mask is restored: the first one decides the ending.
    // Otherwise one that came after the last look ends the tool by its
    // default action as soon as the mask is restored.
    if (hold_state.first_received != 0) {
        while (take_pending_stop_signal()) {
        }
        kill_adopted_processes();
    }
    ::close(hold_state.descriptor);
    hold_state.descriptor = -1;
    ::prctl(PR_SET_CHILD_SUBREAPER, hold_state.reaper_before);
    ::pthread_sigmask(SIG_SETMASK, &hold_state.mask_before, nullptr);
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
