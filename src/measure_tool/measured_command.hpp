// Running the command of count, cpu-time and max-rss: without a shell, from
// the current directory, with every process below it waited for, so that the
// usage of each (an orphan, a process that left its group) is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tallyrig {

// The most standard output count reads: a number is short, a listing counted
// with --lines may be long, and neither is held past its bound.
inline constexpr std::size_t max_number_output_bytes = std::size_t{4} * 1024;
inline constexpr std::size_t max_lines_output_bytes = std::size_t{64} * 1024 * 1024;

// A command that exited with status 0, and every process it started ended.
struct CommandRun {
    std::string output; // its standard output, when it was gathered
    // Of it and of every process below it, in whole microseconds as the
    // kernel counts them, so that their sum is exact.
    std::uint64_t user_microseconds = 0;
    std::uint64_t system_microseconds = 0;
    std::uint64_t max_rss_bytes = 0; // the largest peak resident set among them
    double elapsed_seconds = 0;      // from its start to its own end
};

// How the command ended when it did not exit with status 0 or could not run,
// or a stop signal that came: the one-line message, and the signal (0 when
// none came), by which the tool is to end.
struct CommandFailure {
    std::string message;
    int stop_signal = 0;
};

// Runs `command`; with `gather_cap`, its standard output is gathered up to
// that many bytes (past them, the command is killed and the run fails),
// otherwise copied to standard error with its standard error. TALLYRIG_RESULT
// is removed from its environment: the result is this tool's to write.
std::expected<CommandRun, CommandFailure>
run_measured_command(std::span<const std::string> command, std::optional<std::size_t> gather_cap);

} // namespace tallyrig
