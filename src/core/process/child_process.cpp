// Spawns children with posix_spawn. The child gets SIGPIPE back at its
// default (the tool ignores it) and an empty signal mask, so it behaves as it
// would from a shell. Everything a start needs is made before the clock is
// read and freed only after the child has been watched to its end, so the
// measured span holds the spawn itself and nothing of the tool's own.
#include "core/process/child_process.hpp"

#include "core/process/stop_signals.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tallyrig {
namespace {

// Whether the environment entry "NAME=value" (or a bare "NAME") is one the
// command changes.
bool is_changed(const char* entry, const PreparedCommand& command) {
    for (const auto& change : command.environment_changes) {
        const std::string& name = change.first;
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 &&
            (entry[name.size()] == '=' || entry[name.size()] == '\0')) {
            return true;
        }
    }
    return false;
}

void close_if_open(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

ChildPipes::~ChildPipes() {
    close_if_open(stdin_read);
    close_if_open(stdout_write);
    close_if_open(stderr_write);
}

ChildStart::ChildStart(const PreparedCommand& command, bool own_process_group, ChildPipes& pipes)
    : command_(command), own_process_group_(own_process_group),
      stdin_read_(std::exchange(pipes.stdin_read, -1)),
      stdout_write_(std::exchange(pipes.stdout_write, -1)),
      stderr_write_(std::exchange(pipes.stderr_write, -1)) {
    attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    error_ = attributes_ready_ && actions_ready_ ? 0 : ENOMEM;

    // Each set-up call answers 0 or an errno value; the first failure stops
    // the start, so no child runs in the wrong directory or on the wrong
    // descriptors.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    const auto then = [this](auto set_up) {
        if (error_ == 0) {
            error_ = set_up();
        }
    };
    if (own_process_group) {
        then([&] { return ::posix_spawnattr_setpgroup(&attributes_, 0); });
    }
    then([&] { return ::posix_spawnattr_setsigdefault(&attributes_, &defaults); });
    then([&] { return ::posix_spawnattr_setsigmask(&attributes_, &empty_mask); });
    then([&] { return ::posix_spawnattr_setflags(&attributes_, flags); });
    then([&] { return ::posix_spawn_file_actions_addchdir_np(&actions_, command.dir.c_str()); });
    then([&] { return ::posix_spawn_file_actions_adddup2(&actions_, stdin_read_, STDIN_FILENO); });
    then([&] {
        return ::posix_spawn_file_actions_adddup2(&actions_, stdout_write_, STDOUT_FILENO);
    });
    then([&] {
        return ::posix_spawn_file_actions_adddup2(&actions_, stderr_write_, STDERR_FILENO);
    });
    if (error_ != 0) {
        return;
    }
    // argv points into the command's own strings, and the environment into
    // the tool's own entries, less those the command changes, then the new
    // ones: no copy of either is made.
    argv_.reserve(command.arguments.size() + 1);
    for (const std::string& argument : command.arguments) {
        argv_.push_back(const_cast<char*>(argument.c_str()));
    }
    argv_.push_back(nullptr);
    for (const auto& [name, value] : command.environment_changes) {
        if (value) {
            changed_environment_.push_back(name + "=" + *value);
        }
    }
    std::size_t inherited = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        ++inherited;
    }
    envp_.reserve(inherited + changed_environment_.size() + 1);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_changed(*entry, command)) {
            envp_.push_back(*entry);
        }
    }
    for (std::string& entry : changed_environment_) {
        envp_.push_back(entry.data());
    }
    envp_.push_back(nullptr);
}

ChildStart::~ChildStart() {
    close_ends();
    if (attributes_ready_) {
        ::posix_spawnattr_destroy(&attributes_);
    }
    if (actions_ready_) {
        ::posix_spawn_file_actions_destroy(&actions_);
    }
}

void ChildStart::close_ends() {
    close_if_open(std::exchange(stdin_read_, -1));
    close_if_open(std::exchange(stdout_write_, -1));
    close_if_open(std::exchange(stderr_write_, -1));
}

std::expected<ChildProcess, int> ChildStart::spawn() {
    if (error_ != 0) {
        close_ends();
        return std::unexpected(error_);
    }
    pid_t pid = -1;
    const auto started_at = std::chrono::steady_clock::now();
    const int error = command_.search_path
                          ? ::posix_spawnp(&pid, command_.program.c_str(), &actions_, &attributes_,
                                           argv_.data(), envp_.data())
                          : ::posix_spawn(&pid, command_.program.c_str(), &actions_, &attributes_,
                                          argv_.data(), envp_.data());
    // The child has its copies (or was never made): the pipes end with it.
    close_ends();
    if (error != 0) {
        return std::unexpected(error);
    }
    return ChildProcess{pid, own_process_group_, started_at};
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

std::expected<bool, int> has_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) {
            return false;
        }
        return std::unexpected(errno);
    }
    return info.si_pid == pid;
}

std::expected<int, int> reap(const ChildProcess& child) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(child.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        return std::unexpected(errno);
    }
    return status;
}

bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

void reap_ended_children(pid_t kept) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // no child at all
        }
        if (info.si_pid == 0 || info.si_pid == kept) {
            return;
        }
        int status = 0;
        while (::waitpid(info.si_pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

int reap_every_child() {
    using namespace std::chrono;
    for (;;) {
        take_child_ends();
        reap_ended_children(-1);
        if (!has_children()) {
            return 0;
        }
        if (const int signal = stop_signal_received(); signal != 0) {
            return signal;
        }
        // Without the descriptors (the signals could not be held), the
        // children are looked at again every 50 ms.
        std::array<pollfd, 2> polled = {pollfd{child_end_descriptor(), POLLIN, 0},
                                        pollfd{stop_signal_descriptor(), POLLIN, 0}};
        const bool descriptors = polled[0].fd >= 0 && polled[1].fd >= 0;
        (void)::poll(polled.data(), polled.size(), descriptors ? -1 : 50);
    }
}

void kill_tree_and_reap(const ChildProcess& child, const std::vector<ProcessIdentity>& earlier) {
    kill_processes_below_self(earlier);
    kill_and_reap(child);
}

void kill_and_reap(const ChildProcess& child) {
    if (child.own_process_group) {
        ::kill(-child.pid, SIGKILL);
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string describe_exit_status(int status, std::string_view program_text) {
    if (WIFSIGNALED(status)) {
        return std::string(program_text) + " was terminated by signal " +
               std::to_string(WTERMSIG(status));
    }
    return std::string(program_text) + " exited with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace tallyrig
