// What a check's status line says: which budget runs, its place in the run,
// how long it has run and its time-out, and the verdicts so far, for
// example "[3/20] compile-time 12s (time-out 600s) | 2 within, 1 over".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tallyrig {

struct CheckProgress {
    std::size_t position = 0; // from 1
    std::size_t total = 0;
    std::string id;
    std::optional<std::uint64_t> timeout_seconds;
    bool conditions = false; // its file's conditions are evaluated first
    std::chrono::steady_clock::time_point started;
    std::size_t within = 0;
    std::size_t over = 0;
    std::size_t errors = 0;
};

// The line at `now`; whole seconds, counted down from none.
std::string progress_text(const CheckProgress& progress, std::chrono::steady_clock::time_point now);

} // namespace tallyrig
