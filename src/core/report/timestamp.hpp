// An instant in UTC with nanosecond resolution, as results record it.
//
// Held as whole seconds since the Unix epoch plus nanoseconds, so any year a
// 64-bit second count reaches can be represented and written.
#pragma once

#include <chrono>
#include <cstdint>

namespace tallyrig {

struct Timestamp {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, may be negative
    std::uint32_t nanoseconds = 0; // always below 1'000'000'000

    bool operator==(const Timestamp&) const = default;
    auto operator<=>(const Timestamp&) const = default;

    // The instant a real-time clock reading stands for.
    static Timestamp from(std::chrono::system_clock::time_point time) {
        const auto since_epoch =
            std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
        const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
        return Timestamp{whole.count(), static_cast<std::uint32_t>((since_epoch - whole).count())};
    }
};

} // namespace tallyrig
