// Reads /proc/PID/stat of every process into a table of parents and start
// times, and walks it down from this process. A tree is killed in two
// steps: every process of it is stopped, then every one is killed. A
// stopped process neither forks nor ends, so the tree holds still while it
// is read again and again, until a reading finds no process not yet
// stopped; and no process is handed to another parent, out of the walk's
// reach, because the one above it ended, as happens when each is killed at
// once. A fork already under way when its SIGSTOP comes may still complete
// after that reading: once the tree is killed it is read again, and the
// two steps repeat for any process that got away (its parent killed, it
// has come to this process, the reaper of orphans). A tree that forks faster
// than it can be read is bounded by a number of rounds.
#include "core/process/process_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tallyrig {
namespace {

struct ProcessEntry {
    ProcessIdentity identity;
    pid_t parent = -1;
    bool ended = false; // a zombie, or about to be one: nothing to signal
};

// The fields of /proc/PID/stat after the command name, which is in
// parentheses and may itself hold spaces and parentheses: ") S 1234 ..."
// gives the state (field 3), the parent (field 4) and, 18 fields on, the
// start time (field 22).
bool parse_stat(std::string_view stat, ProcessEntry& entry) {
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) {
        return false;
    }
    std::string rest(stat.substr(name_end + 1));
    const char* cursor = rest.c_str();
    // State: one character after a space.
    while (*cursor == ' ') {
        ++cursor;
    }
    if (*cursor == '\0') {
        return false;
    }
    entry.ended = *cursor == 'Z' || *cursor == 'X';
    ++cursor;
    char* end = nullptr;
    const long parent = std::strtol(cursor, &end, 10);
    if (end == cursor) {
        return false;
    }
    cursor = end;
    // Fields 5 to 21, then the start time.
    for (int field = 5; field <= 21; ++field) {
        std::strtoll(cursor, &end, 10);
        if (end == cursor) {
            return false;
        }
        cursor = end;
    }
    const unsigned long long start_time = std::strtoull(cursor, &end, 10);
    if (end == cursor) {
        return false;
    }
    entry.parent = static_cast<pid_t>(parent);
    entry.identity.start_time = start_time;
    return true;
}

// Every process /proc shows; a process that ends while it is read is left out.
std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return table;
    }
    while (const dirent* directory_entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(directory_entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string path = "/proc/" + std::string(directory_entry->d_name) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ProcessEntry entry;
        entry.identity.pid = static_cast<pid_t>(pid);
        if (n > 0 && parse_stat(std::string_view(buffer, static_cast<std::size_t>(n)), entry)) {
            table.push_back(entry);
        }
    }
    ::closedir(proc);
    return table;
}

// The processes below this one in `table`, less those in `earlier` (sorted)
// and all below them.
std::vector<ProcessEntry> below_self(const std::vector<ProcessEntry>& table,
                                     const std::vector<ProcessIdentity>& earlier) {
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& entry : table) {
            if (entry.parent != parent ||
                std::binary_search(earlier.begin(), earlier.end(), entry.identity)) {
                continue;
            }
            found.push_back(entry);
            parents.push_back(entry.identity.pid);
        }
    }
    return found;
}

} // namespace

std::vector<ProcessIdentity> processes_below_self() {
    std::vector<ProcessIdentity> identities;
    for (const ProcessEntry& entry : below_self(read_process_table(), {})) {
        identities.push_back(entry.identity);
    }
    return identities;
}

std::size_t kill_processes_below_self(const std::vector<ProcessIdentity>& earlier) {
    std::vector<ProcessIdentity> sorted_earlier = earlier;
    std::sort(sorted_earlier.begin(), sorted_earlier.end());
    constexpr int most_rounds = 64;
    std::vector<ProcessIdentity> signalled; // sorted: stopped, and killed or to be
    std::vector<pid_t> stopped;             // not yet killed
    for (int round = 0; round < most_rounds; ++round) {
        bool found_new = false;
        for (const ProcessEntry& entry : below_self(read_process_table(), sorted_earlier)) {
            const auto place = std::lower_bound(signalled.begin(), signalled.end(), entry.identity);
            if (entry.ended || (place != signalled.end() && *place == entry.identity)) {
                continue;
            }
            ::kill(entry.identity.pid, SIGSTOP);
            signalled.insert(place, entry.identity);
            stopped.push_back(entry.identity.pid);
            found_new = true;
        }
        if (found_new) {
            continue;
        }
        if (stopped.empty()) {
            break;
        }
        // The tree holds still: kill it, then read it once more. A process
        // group that the killing leaves without a parent in its session is
        // sent SIGCONT by the kernel, when one of its members is stopped,
        // and a member may fork before its SIGKILL comes.
        for (const pid_t pid : stopped) {
            ::kill(pid, SIGKILL);
        }
        stopped.clear();
    }
    for (const pid_t pid : stopped) {
        ::kill(pid, SIGKILL); // the rounds ran out: no stopped process is left so
    }
    return signalled.size();
}

} // namespace tallyrig
