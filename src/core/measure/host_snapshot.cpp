// Reads the host values. The CPU count is the affinity mask's, lowered to the
// control group's CPU quota where one applies (cgroup v2 cpu.max, or v1
// cpu.cfs_quota_us / cpu.cfs_period_us), every enclosing group included.
// A snapshot is taken for every budget, so the files it reads are found
// and opened once per process and read afresh from their start each time:
// /proc and control-group files are generated anew on every such read, and
// finding them by path costs more than reading them.
#include "core/measure/host_snapshot.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tallyrig {
namespace {

// A host file held open (close-on-exec, so no child sees it) and read from its
// start on every read. What cannot be opened or read is absent.
class HostFile {
  public:
    explicit HostFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    HostFile(HostFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostFile& operator=(HostFile&&) = delete;
    ~HostFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // The whole text as it is now; these files are a few hundred bytes, and
    // one past 1 MiB is refused. The kernel fills a read of them as far as
    // the text goes, so a read that leaves the buffer short is the last.
    std::optional<std::string> read() const {
        if (fd_ < 0) {
            return std::nullopt;
        }
        std::string text;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || text.size() + static_cast<std::size_t>(n) > std::size_t{1024} * 1024) {
                return std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buffer) {
                return text;
            }
        }
    }

  private:
    int fd_;
};

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with("+")) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

std::optional<std::uint32_t> affinity_cpus() {
    for (int size = 1024; size <= 1 << 20; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        if (::sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(count))
                             : std::nullopt;
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The directory of the group at `root` + `group` and of each enclosing group
// up to `root`, innermost first.
std::vector<std::string> enclosing_groups(const std::string& root, std::string group) {
    std::vector<std::string> dirs;
    for (;;) {
        while (!group.empty() && group.back() == '/') {
            group.pop_back();
        }
        dirs.push_back(root + group);
        const std::size_t slash = group.find_last_of('/');
        if (group.empty() || slash == std::string::npos) {
            return dirs;
        }
        group.resize(slash);
    }
}

// The fields of a control-group file's first line; none when it is absent.
std::vector<std::string_view> first_line_fields(const std::optional<std::string>& text) {
    if (!text) {
        return {};
    }
    return fields_of(std::string_view(*text).substr(0, text->find('\n')));
}

// The quota files of this process's control groups: cgroup v2's cpu.max, or
// v1's cpu.cfs_quota_us and cpu.cfs_period_us, for every enclosing group.
struct QuotaFiles {
    std::vector<HostFile> cpu_max;
    std::vector<std::pair<HostFile, HostFile>> cfs_quota_and_period;
};

QuotaFiles find_quota_files() {
    QuotaFiles files;
    const auto groups = HostFile("/proc/self/cgroup").read();
    if (!groups) {
        return files;
    }
    std::istringstream lines(*groups);
    std::string line;
    while (std::getline(lines, line)) {
        // "0::/path" for v2; "N:cpu,cpuacct:/path" for v1.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.starts_with("0::")) {
            for (const auto& dir : enclosing_groups("/sys/fs/cgroup", path)) {
                files.cpu_max.emplace_back(dir + "/cpu.max");
            }
            return files;
        }
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name == "cpu") {
                for (const auto& dir : enclosing_groups("/sys/fs/cgroup/" + controllers, path)) {
                    HostFile quota(dir + "/cpu.cfs_quota_us");
                    HostFile period(dir + "/cpu.cfs_period_us");
                    files.cfs_quota_and_period.emplace_back(std::move(quota), std::move(period));
                }
                return files;
            }
        }
    }
    return files;
}

// The tightest quota over every enclosing group; "max" (v2) and -1 (v1) are
// no quota. The files are found once and held until the process ends.
std::optional<std::uint32_t> cgroup_quota_cpus() {
    static const QuotaFiles* const files = new QuotaFiles(find_quota_files());
    std::optional<std::uint32_t> tightest;
    const auto lower_to = [&](std::optional<std::uint64_t> quota,
                              std::optional<std::uint64_t> period) {
        if (quota && period && *period != 0) {
            const std::uint32_t cpus = cpus_from_quota(*quota, *period);
            tightest = tightest ? std::min(*tightest, cpus) : cpus;
        }
    };
    for (const auto& cpu_max : files->cpu_max) {
        const auto text = cpu_max.read();
        const auto fields = first_line_fields(text);
        if (fields.size() == 2) {
            lower_to(parse_unsigned(fields[0]), parse_unsigned(fields[1]));
        }
    }
    const auto first_number = [](const std::optional<std::string>& text) {
        const auto fields = first_line_fields(text);
        return fields.empty() ? std::nullopt : parse_unsigned(fields[0]);
    };
    for (const auto& [quota, period] : files->cfs_quota_and_period) {
        lower_to(first_number(quota.read()), first_number(period.read()));
    }
    return tightest;
}

} // namespace

std::uint32_t cpus_from_quota(std::uint64_t quota, std::uint64_t period) {
    const std::uint64_t cpus = std::max<std::uint64_t>(1, (quota + period - 1) / period);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cpus, UINT32_MAX));
}

std::optional<std::uint64_t> mem_available_mib_from(std::string_view meminfo) {
    while (!meminfo.empty()) {
        const std::size_t end = meminfo.find('\n');
        const std::string_view line = meminfo.substr(0, end);
        if (line.starts_with("MemAvailable:")) {
            const auto fields = fields_of(line);
            if (fields.size() < 3 || fields[2] != "kB") {
                return std::nullopt;
            }
            const auto kib = parse_unsigned(fields[1]);
            return kib ? std::optional<std::uint64_t>(*kib / 1024) : std::nullopt;
        }
        if (end == std::string_view::npos) {
            break;
        }
        meminfo.remove_prefix(end + 1);
    }
    return std::nullopt;
}

Host take_host_snapshot() {
    Host host;
    double load[1] = {0.0};
    if (::getloadavg(load, 1) >= 1 && std::isfinite(load[0])) {
        host.load1 = load[0];
    }
    if (const auto affinity = affinity_cpus()) {
        host.cpus = *affinity;
        if (const auto quota = cgroup_quota_cpus()) {
            host.cpus = std::min(host.cpus, *quota);
        }
    }
    static const HostFile* const meminfo_file = new HostFile("/proc/meminfo");
    if (const auto meminfo = meminfo_file->read()) {
        host.mem_available_mib = mem_available_mib_from(*meminfo);
    }
    return host;
}

} // namespace tallyrig
