// Spawns children with posix_spawn and waits on them through a pidfd, so an
// exit is noticed the moment it happens and elapsed times carry no polling
// error. The child gets SIGPIPE back at its default (the tool ignores it) and
// an empty signal mask, so it behaves as it would from a shell.
#include "core/measure/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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
    SpawnSettings() {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSettings() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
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

// Without a pidfd: a blocking wait, or with a deadline a poll every 1, 2, 4,
// ... ms, capped at 50 ms and cut short to the time left.
std::expected<std::optional<ExitSeen>, int>
wait_by_polling(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    int status = 0;
    if (!deadline) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return std::unexpected(errno);
            }
        }
        return ExitSeen{status, steady_clock::now()};
    }
    milliseconds delay(1);
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return ExitSeen{status, steady_clock::now()};
        }
        if (reaped < 0 && errno != EINTR) {
            return std::unexpected(errno);
        }
        const auto now = steady_clock::now();
        if (now >= *deadline) {
            return std::optional<ExitSeen>();
        }
        std::this_thread::sleep_for(std::min<steady_clock::duration>(*deadline - now, delay));
        delay = std::min(delay * 2, milliseconds(50));
    }
}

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
    SpawnSettings settings;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(&settings.attributes_, 0);
    }
    ::posix_spawnattr_setsigdefault(&settings.attributes_, &defaults);
    ::posix_spawnattr_setsigmask(&settings.attributes_, &empty_mask);
    ::posix_spawnattr_setflags(&settings.attributes_, flags);

    const std::string dir = command.dir.native();
    ::posix_spawn_file_actions_addchdir_np(&settings.actions_, dir.c_str());
    ::posix_spawn_file_actions_addopen(&settings.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&settings.actions_, pipes.stdout_write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&settings.actions_, pipes.stderr_write, STDERR_FILENO);

    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    pid_t pid = -1;
    const auto started_at = std::chrono::steady_clock::now();
    const int error = command.search_path
                          ? ::posix_spawnp(&pid, command.program.c_str(), &settings.actions_,
                                           &settings.attributes_, argv.data(), envp.data())
                          : ::posix_spawn(&pid, command.program.c_str(), &settings.actions_,
                                          &settings.attributes_, argv.data(), envp.data());
    close_if_open(std::exchange(pipes.stdout_write, -1));
    close_if_open(std::exchange(pipes.stderr_write, -1));
    if (error != 0) {
        return std::unexpected(error);
    }
    return ChildProcess{pid, own_process_group, started_at};
}

std::expected<std::optional<ExitSeen>, int>
wait_for_exit(const ChildProcess& child,
              std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    const int pidfd = open_pidfd(child.pid);
    if (pidfd < 0) {
        return wait_by_polling(child.pid, deadline);
    }
    for (;;) {
        timespec left{};
        if (deadline) {
            const auto remaining =
                std::max(*deadline - steady_clock::now(), steady_clock::duration(0));
            const auto whole = duration_cast<seconds>(remaining);
            left.tv_sec = static_cast<time_t>(whole.count());
            left.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(remaining - whole).count());
        }
        pollfd watched{pidfd, POLLIN, 0};
        const int ready = ::ppoll(&watched, 1, deadline ? &left : nullptr, nullptr);
        const auto noticed_at = steady_clock::now();
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(pidfd);
            return std::unexpected(error);
        }
        if (ready == 0) {
            if (deadline && noticed_at >= *deadline) {
                ::close(pidfd);
                return std::optional<ExitSeen>();
            }
            continue;
        }
        int status = 0;
        pid_t reaped = -1;
        do {
            reaped = ::waitpid(child.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        const int error = errno;
        ::close(pidfd);
        if (reaped < 0) {
            return std::unexpected(error);
        }
        return ExitSeen{status, noticed_at};
    }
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
