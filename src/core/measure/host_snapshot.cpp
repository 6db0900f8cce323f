// Reads the host values. The CPU count is the affinity mask's, lowered to the
// control group's CPU quota where one applies (cgroup v2 cpu.max, or v1
// cpu.cfs_quota_us / cpu.cfs_period_us), every enclosing group included.
#include "core/measure/host_snapshot.hpp"

#include "core/model/bounded_read.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace tallyrig {
namespace {

// /proc and control-group files are a few hundred bytes; what cannot be read is absent.
std::optional<std::string> read_small_file(const std::string& path) {
    auto text = read_bounded(path, 1024 * 1024, "host file");
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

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

// The tightest quota over the group at `root` + `group` and its ancestors up
// to `root`, each read with `read_quota(dir)`.
template <typename ReadQuota>
std::optional<std::uint32_t> tightest_quota(const std::string& root, std::string group,
                                            ReadQuota read_quota) {
    std::optional<std::uint32_t> tightest;
    for (;;) {
        while (!group.empty() && group.back() == '/') {
            group.pop_back();
        }
        if (auto quota = read_quota(root + group)) {
            tightest = tightest ? std::min(*tightest, *quota) : *quota;
        }
        const std::size_t slash = group.find_last_of('/');
        if (group.empty() || slash == std::string::npos) {
            return tightest;
        }
        group.resize(slash);
    }
}

std::optional<std::uint32_t> cgroup_quota_cpus() {
    const auto groups = read_small_file("/proc/self/cgroup");
    if (!groups) {
        return std::nullopt;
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
            return tightest_quota("/sys/fs/cgroup", path, [](const std::string& dir) {
                const auto text = read_small_file(dir + "/cpu.max");
                if (!text) {
                    return std::optional<std::uint32_t>();
                }
                const auto fields = fields_of(std::string_view(*text).substr(0, text->find('\n')));
                if (fields.size() != 2) {
                    return std::optional<std::uint32_t>();
                }
                const auto quota = parse_unsigned(fields[0]);
                const auto period = parse_unsigned(fields[1]);
                if (!quota || !period || *period == 0) {
                    return std::optional<std::uint32_t>(); // "max": no quota
                }
                return std::optional<std::uint32_t>(cpus_from_quota(*quota, *period));
            });
        }
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name != "cpu") {
                continue;
            }
            return tightest_quota(
                "/sys/fs/cgroup/" + controllers, path, [](const std::string& dir) {
                    const auto quota = read_small_file(dir + "/cpu.cfs_quota_us");
                    const auto period = read_small_file(dir + "/cpu.cfs_period_us");
                    if (!quota || !period) {
                        return std::optional<std::uint32_t>();
                    }
                    const auto q =
                        parse_unsigned(fields_of(*quota).empty() ? "" : fields_of(*quota)[0]);
                    const auto p =
                        parse_unsigned(fields_of(*period).empty() ? "" : fields_of(*period)[0]);
                    if (!q || !p || *p == 0) {
                        return std::optional<std::uint32_t>(); // -1: no quota
                    }
                    return std::optional<std::uint32_t>(cpus_from_quota(*q, *p));
                });
        }
    }
    return std::nullopt;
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
    if (const auto meminfo = read_small_file("/proc/meminfo")) {
        host.mem_available_mib = mem_available_mib_from(*meminfo);
    }
    return host;
}

} // namespace tallyrig
