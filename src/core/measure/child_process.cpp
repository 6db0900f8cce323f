// Spawns children with posix_spawn and waits on them through a pidfd, so an
// exit is noticed the moment it happens and elapsed times carry no polling
// error. The child gets SIGPIPE back at its default (the tool ignores it) and
// an empty signal mask, so it behaves as it would from a shell. Every wait
// also watches the stop-signal descriptor, so a signal that asks the tool to
// stop is seen at once, whatever the child is doing.
#include "core/measure/child_process.hpp"

#include "core/measure/stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tallyrig {
namespace {

// The tool's environment with the command's changes applied.
std::vector<std::string> child_environment(const PreparedCommand& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!command.environment_changes.contains(name)) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : command.environment_changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void close_if_open(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Owns posix_spawn's attribute and file-action objects for one start.
class SpawnSettings {
  public:
    SpawnSettings()
        : attributes_ready_(::posix_spawnattr_init(&attributes_) == 0),
          actions_ready_(::posix_spawn_file_actions_init(&actions_) == 0) {
        error = attributes_ready_ && actions_ready_ ? 0 : ENOMEM;
    }
    ~SpawnSettings() {
        if (attributes_ready_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
        if (actions_ready_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    int error = 0; // why the objects could not be made, or 0

  private:
    bool attributes_ready_;
    bool actions_ready_;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

timespec to_timespec(std::chrono::steady_clock::duration span) {
    using namespace std::chrono;
    span = std::max(span, steady_clock::duration(0));
    const auto whole = duration_cast<seconds>(span);
    return timespec{static_cast<time_t>(whole.count()),
                    static_cast<long>(duration_cast<nanoseconds>(span - whole).count())};
}

// What ended a wait for a child to end.
enum class Woken { child_ended, deadline_passed, stop_signal };

// Waits until the child has ended, without reaping it, so that its pid (and
// its process group's id) stay its own until the caller reaps it. With a
// pidfd the end is seen the moment it happens; without one (kernels before
// 5.3), the child is looked at every 1, 2, 4, ... ms, capped at 50 ms and cut
// short to the time left. `ended_at` is read as soon as the end is seen.
std::expected<Woken, int>
wait_for_end(pid_t pid, int pidfd, std::optional<std::chrono::steady_clock::time_point> deadline,
             std::chrono::steady_clock::time_point& ended_at) {
    using namespace std::chrono;
    const int stop_fd = stop_signal_descriptor();
    if (pidfd < 0 && !deadline && stop_fd < 0) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) {
                return std::unexpected(errno);
            }
        }
        ended_at = steady_clock::now();
        return Woken::child_ended;
    }
    milliseconds delay(1);
    for (;;) {
        if (pidfd < 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
                errno != EINTR) {
                return std::unexpected(errno);
            }
            if (info.si_pid == pid) {
                ended_at = steady_clock::now();
                return Woken::child_ended;
            }
        }
        std::optional<steady_clock::duration> sleep;
        if (deadline) {
            sleep = *deadline - steady_clock::now();
        }
        if (pidfd < 0) {
            sleep = sleep ? std::min<steady_clock::duration>(*sleep, delay) : delay;
            delay = std::min(delay * 2, milliseconds(50));
        }
        const timespec left = to_timespec(sleep.value_or(steady_clock::duration(0)));
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::ppoll(watched, 2, sleep ? &left : nullptr, nullptr);
        const auto now = steady_clock::now();
        if (ready < 0 && errno != EINTR) {
            return std::unexpected(errno);
        }
        if (ready > 0 && watched[0].revents != 0) {
            ended_at = now;
            return Woken::child_ended;
        }
        if (ready > 0 && watched[1].revents != 0 && take_pending_stop_signal()) {
            return Woken::stop_signal;
        }
        if (deadline && now >= *deadline) {
            return Woken::deadline_passed;
        }
    }
}

// A pidfd for `pid`, or -1 where the kernel has none; it is closed with
// this object.
class PidDescriptor {
  public:
    explicit PidDescriptor(pid_t pid) : fd_(open_pidfd(pid)) {}
    ~PidDescriptor() { close_if_open(fd_); }
    PidDescriptor(const PidDescriptor&) = delete;
    PidDescriptor& operator=(const PidDescriptor&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

} // namespace

ChildPipes::~ChildPipes() {
    for (int fd : {stdout_read, stdout_write, stderr_write}) {
        close_if_open(fd);
    }
}

std::expected<void, int> open_stdout_pipe(ChildPipes& pipes) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    pipes.stdout_read = ends[0];
    pipes.stdout_write = ends[1];
    return {};
}

std::expected<ChildProcess, int> start_child(const PreparedCommand& command, bool own_process_group,
                                             ChildPipes& pipes) {
    const int stdout_write = std::exchange(pipes.stdout_write, -1);
    const int stderr_write = std::exchange(pipes.stderr_write, -1);
    struct WriteEnds {
        int stdout_end, stderr_end;
        ~WriteEnds() {
            close_if_open(stdout_end);
            close_if_open(stderr_end);
        }
    } const write_ends{stdout_write, stderr_write};

    // Each set-up call answers 0 or an errno value; the first failure stops
    // the start, so no child runs in the wrong directory or on the wrong
    // descriptors.
    SpawnSettings settings;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    const std::string dir = command.dir.native();
    int error = settings.error;
    const auto then = [&error](auto set_up) {
        if (error == 0) {
            error = set_up();
        }
    };
    if (own_process_group) {
        then([&] { return ::posix_spawnattr_setpgroup(&settings.attributes_, 0); });
    }
    then([&] { return ::posix_spawnattr_setsigdefault(&settings.attributes_, &defaults); });
    then([&] { return ::posix_spawnattr_setsigmask(&settings.attributes_, &empty_mask); });
    then([&] { return ::posix_spawnattr_setflags(&settings.attributes_, flags); });
    then([&] { return ::posix_spawn_file_actions_addchdir_np(&settings.actions_, dir.c_str()); });
    then([&] {
        return ::posix_spawn_file_actions_addopen(&settings.actions_, STDIN_FILENO, "/dev/null",
                                                  O_RDONLY, 0);
    });
    then([&] {
        return ::posix_spawn_file_actions_adddup2(&settings.actions_, stdout_write, STDOUT_FILENO);
    });
    then([&] {
        return ::posix_spawn_file_actions_adddup2(&settings.actions_, stderr_write, STDERR_FILENO);
    });
    if (error != 0) {
        return std::unexpected(error);
    }

    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    pid_t pid = -1;
    const auto started_at = std::chrono::steady_clock::now();
    error = command.search_path ? ::posix_spawnp(&pid, command.program.c_str(), &settings.actions_,
                                                 &settings.attributes_, argv.data(), envp.data())
                                : ::posix_spawn(&pid, command.program.c_str(), &settings.actions_,
                                                &settings.attributes_, argv.data(), envp.data());
    if (error != 0) {
        return std::unexpected(error);
    }
    return ChildProcess{pid, own_process_group, started_at};
}

std::expected<WaitEnd, int>
wait_for_exit(const ChildProcess& child,
              std::optional<std::chrono::steady_clock::time_point> deadline) {
    const PidDescriptor pidfd(child.pid);
    std::chrono::steady_clock::time_point ended_at;
    auto woken = wait_for_end(child.pid, pidfd.fd(), deadline, ended_at);
    if (!woken) {
        return std::unexpected(woken.error());
    }
    if (*woken == Woken::deadline_passed) {
        return DeadlinePassed{};
    }
    if (*woken == Woken::stop_signal) {
        return StopSignalCame{stop_signal_received()};
    }
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(child.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        return std::unexpected(errno);
    }
    return ExitSeen{status, ended_at};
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

void stop_child(const ChildProcess& child, int signal) {
    const PidDescriptor pidfd(child.pid);
    ::kill(child.own_process_group ? -child.pid : child.pid, signal);
    std::chrono::steady_clock::time_point ended_at;
    (void)wait_for_end(child.pid, pidfd.fd(), std::chrono::steady_clock::now() + stop_grace,
                       ended_at);
    // The child is not reaped yet, so its pid and group id still name it and
    // whatever it left running in its group.
    kill_and_reap(child);
}

std::expected<OutputRead, int> read_output(int fd, std::size_t max_bytes) {
    OutputRead read;
    char buffer[65536];
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop_signal_descriptor(), POLLIN, 0}};
    while (read.bytes.size() <= max_bytes) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (watched[1].revents != 0 && take_pending_stop_signal()) {
            read.stopped = true;
            return read;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(errno);
        }
        if (n == 0) {
            break;
        }
        read.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return read;
}

std::string describe_exit_status(int status, std::string_view program_text) {
    if (WIFSIGNALED(status)) {
        return std::string(program_text) + " was terminated by signal " +
               std::to_string(WTERMSIG(status));
    }
    return std::string(program_text) + " exited with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace tallyrig
