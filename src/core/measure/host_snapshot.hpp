// The host values every result records, read by the tool itself: the load
// average, the CPUs this process may use, and the memory available.
#pragma once

#include "core/report/host.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyrig {

// load1, cpus and mem_available_mib filled; conditions left empty. Never
// fails: what cannot be read is absent, and cpus falls back to 1.
Host take_host_snapshot();

// The "MemAvailable:" value of /proc/meminfo text, in MiB rounded down.
std::optional<std::uint64_t> mem_available_mib_from(std::string_view meminfo);

// The CPUs a quota of `quota` per `period` microseconds allows, rounded up.
std::uint32_t cpus_from_quota(std::uint64_t quota, std::uint64_t period);

} // namespace tallyrig
