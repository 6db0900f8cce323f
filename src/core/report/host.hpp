// The host conditions recorded beside one result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tallyrig {

struct Host {
    std::optional<double> load1;                    // absent where unreadable
    std::uint32_t cpus = 1;                         // always known
    std::optional<std::uint64_t> mem_available_mib; // absent where unreadable
    // By name; std::string orders its chars as unsigned, so this is byte order.
    std::map<std::string, std::string> conditions;

    bool operator==(const Host&) const = default;
};

} // namespace tallyrig
