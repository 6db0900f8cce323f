// Running the commands budgets files name: a budget's command, timed and
// with an optional time-out, and a condition's command, whose standard
// output is its value. Every way a run can fail becomes one line of text.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/model/budgets_file.hpp"
#include "core/process/prepared_command.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tallyrig {

// How long a command ran: from just before it was started to the moment
// its exit was noticed.
struct Elapsed {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    double in_seconds() const {
        return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
    }
};

// A budget command that ran to its end; `status` 0 means it exited with code 0.
struct CommandOutcome {
    std::string stderr_tail;
    Elapsed elapsed;
    int status = 0;
};

// Work done while a budget's command runs: after it has started and before
// the wait for its end, so that on a host with a CPU to spare it adds
// nothing to the command's wall-clock time. Not called when the command
// cannot be started.
using WhileRunning = std::function<void()>;

// Runs a budget command; `name` is how notices name it ("budget build in
// budgets.yaml"). With a time-out the child leads a process group of its
// own, and when the time runs out it is killed with every process it
// started, whatever group or session that moved to. When a stop signal
// comes (see stop_signals.hpp), the command is stopped and the answer is a
// failure; the caller asks stop_signal_received() whether to go on.
std::expected<CommandOutcome, std::string>
run_budget_command(const PreparedCommand& command, std::string_view program_text,
                   std::optional<std::uint64_t> timeout_seconds, std::string_view name,
                   const WhileRunning& while_running = {});

// Runs a budget's command from its file's directory with TALLYRIG_BUDGET_ID
// set (and TALLYRIG_RESULT when `result_path` is given); answers the outcome
// of a clean exit, or the message for any other end.
std::expected<CommandOutcome, std::string>
run_budget(const LoadedFile& file, const Budget& budget,
           std::optional<std::filesystem::path> result_path = std::nullopt,
           const WhileRunning& while_running = {});

// A condition's value is a version or a commit id; standard output past this
// is refused rather than held.
inline constexpr std::size_t max_condition_output_bytes = std::size_t{64} * 1024;

// Runs a condition command in `dir` and answers its standard output, decoded
// and trimmed: what it printed until it exited and what its pipe still gave
// within the drain that follows, as for a budget; no time-out, and
// TALLYRIG_BUDGET_ID removed from its environment. Output longer than
// max_condition_output_bytes is a failure, and a command still running then
// is killed. `name` is how notices name it ("condition cc in budgets.yaml").
std::expected<std::string, std::string> run_condition_command(const std::filesystem::path& dir,
                                                              std::span<const std::string> command,
                                                              std::string_view name);

// The message for a command that finished without yielding a value: the
// problem (if any), the exit description, then the stderr tail (if any).
std::string describe_failure(const CommandOutcome& outcome, std::string_view program_text,
                             std::optional<std::string_view> problem = std::nullopt);

} // namespace tallyrig
