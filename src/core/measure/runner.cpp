// The command runner: start, watch, reap, and describe. A child is always
// reaped before these functions return, except when waiting itself failed;
// when a stop signal comes, it is passed on to the child, which is given a
// short grace and then killed and reaped before the call returns. Everything
// a start needs is made before the child's clock starts and freed after its
// end was seen (see ChildStart and ChildWatch).
#include "core/measure/runner.hpp"

#include "core/process/child_process.hpp"
#include "core/process/child_watch.hpp"
#include "core/process/stop_signals.hpp"
#include "core/terminal/standard_error.hpp"
#include "core/util/text.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace tallyrig {
namespace {

std::string with_tail(std::string message, const std::string& tail) {
    if (!tail.empty()) {
        message += "; its stderr: ";
        message += tail;
    }
    return message;
}

Elapsed to_elapsed(std::chrono::steady_clock::duration span) {
    using namespace std::chrono;
    const auto ns = std::max<std::int64_t>(duration_cast<nanoseconds>(span).count(), 0);
    return Elapsed{static_cast<std::uint64_t>(ns / 1'000'000'000),
                   static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// Passes the stop signal that came on to the watched child, which is then
// killed and reaped, and answers the message of a command stopped because
// the tool was asked to stop; no report shows it, since the run ends there.
std::string stop_watched(ChildWatch& watch, std::string_view program_text) {
    const int signal = stop_signal_received();
    watch.stop(signal);
    return std::string(program_text) + " was stopped: tallyrig received " +
           stop_signal_name(signal);
}

// Why the command cannot run at all: an element holding a NUL character
// would reach the program cut short at it, so it runs not at all.
std::optional<std::string> refusal(const PreparedCommand& command, std::string_view program_text) {
    const auto& elements = command.arguments;
    for (std::size_t n = 0; n < elements.size(); ++n) {
        if (elements[n].find('\0') != std::string::npos) {
            return "cannot run " + std::string(program_text) + ": element " + std::to_string(n) +
                   " of the command holds a NUL character, which no program can be given";
        }
    }
    return std::nullopt;
}

std::string cannot_run(std::string_view program_text, int error) {
    return "cannot run " + std::string(program_text) + ": " + os_error_text(error);
}

std::string cannot_wait(std::string_view program_text, int error) {
    return "cannot wait for " + std::string(program_text) + ": " + os_error_text(error);
}

// Starts `command` on pipes `watch` makes and has `watch` watch it. `start`
// keeps what the start needed until the caller has seen the end.
std::expected<ChildProcess, std::string>
start_watched(ChildWatch& watch, std::optional<ChildStart>& start, const PreparedCommand& command,
              std::string_view program_text, bool own_process_group) {
    ChildPipes pipes;
    if (auto opened = watch.open_pipes(pipes); !opened) {
        return std::unexpected(cannot_run(program_text, opened.error()));
    }
    if (auto refused = refusal(command, program_text)) {
        return std::unexpected(std::move(*refused));
    }
    start.emplace(command, own_process_group, pipes);
    const auto child = start->spawn();
    if (!child) {
        return std::unexpected(cannot_run(program_text, child.error()));
    }
    watch.watch(*child);
    return *child;
}

} // namespace

std::string describe_failure(const CommandOutcome& outcome, std::string_view program_text,
                             std::optional<std::string_view> problem) {
    std::string message = describe_exit_status(outcome.status, program_text);
    if (problem) {
        message = std::string(*problem) + "; " + message;
    }
    return with_tail(std::move(message), outcome.stderr_tail);
}

std::expected<CommandOutcome, std::string>
run_budget_command(const PreparedCommand& command, std::string_view program_text,
                   std::optional<std::uint64_t> timeout_seconds, std::string_view name,
                   const WhileRunning& while_running) {
    using namespace std::chrono;
    ChildWatch watch{std::string(name)};
    std::optional<ChildStart> start;
    const auto child =
        start_watched(watch, start, command, program_text, timeout_seconds.has_value());
    if (!child) {
        return std::unexpected(child.error());
    }

    if (while_running) {
        while_running();
    }

    std::optional<steady_clock::time_point> deadline;
    if (timeout_seconds) {
        // Past ~292 years a steady_clock instant overflows; such a time-out never ends.
        constexpr std::uint64_t longest = 100ull * 365 * 24 * 3600;
        if (*timeout_seconds <= longest) {
            deadline = child->started_at + seconds(*timeout_seconds);
        }
    }
    const auto waited = watch.wait(deadline);
    if (!waited) {
        return std::unexpected(cannot_wait(program_text, waited.error()));
    }
    if (*waited == WaitEnd::stop_signal) {
        return std::unexpected(stop_watched(watch, program_text));
    }
    if (*waited == WaitEnd::deadline_passed) {
        watch.kill();
        const std::string tail = watch.finish();
        return std::unexpected(with_tail(std::string(program_text) + " timed out after " +
                                             std::to_string(*timeout_seconds) +
                                             " seconds and was killed",
                                         tail));
    }
    const auto status = reap(*child);
    if (!status) {
        return std::unexpected(cannot_wait(program_text, status.error()));
    }
    const Elapsed elapsed = to_elapsed(watch.ended_at() - child->started_at);
    return CommandOutcome{watch.finish(), elapsed, *status};
}

std::expected<CommandOutcome, std::string>
run_budget(const LoadedFile& file, const Budget& budget,
           std::optional<std::filesystem::path> result_path, const WhileRunning& while_running) {
    PreparedCommand command = prepare_command(file.dir, budget.command);
    command.set_environment("TALLYRIG_BUDGET_ID", budget.id);
    if (result_path) {
        command.set_environment("TALLYRIG_RESULT", result_path->native());
    }
    const std::string& program_text = budget.command.front();
    auto outcome = run_budget_command(command, program_text, budget.timeout_seconds,
                                      "budget " + budget.id + " in " + file.display, while_running);
    if (outcome && outcome->status != 0) {
        return std::unexpected(describe_failure(*outcome, program_text));
    }
    return outcome;
}

std::expected<std::string, std::string> run_condition_command(const std::filesystem::path& dir,
                                                              std::span<const std::string> command,
                                                              std::string_view name) {
    PreparedCommand prepared = prepare_command(dir, command);
    prepared.remove_environment("TALLYRIG_BUDGET_ID");
    const std::string& program_text = command.front();

    // Standard output is gathered, not copied, and shown once the value is known.
    ChildWatch watch(std::string(name), max_condition_output_bytes);
    std::optional<ChildStart> start;
    const auto child = start_watched(watch, start, prepared, program_text, false);
    if (!child) {
        return std::unexpected(child.error());
    }

    // Its end is its exit, then a drain of what is left in its pipes, as for
    // a budget: a background process holding standard output (a daemon it
    // started) does not hold the run.
    const auto waited = watch.wait(std::nullopt);
    if (!waited && watch.stdout_open()) {
        kill_and_reap(*child);
        return std::unexpected("cannot read the stdout of " + program_text + ": " +
                               os_error_text(waited.error()));
    }
    if (!waited) {
        return std::unexpected(cannot_wait(program_text, waited.error()));
    }
    if (*waited == WaitEnd::stop_signal) {
        return std::unexpected(stop_watched(watch, program_text));
    }
    const std::string& output = watch.gathered();
    const std::string cap_text = "the stdout of " + program_text + " passed " +
                                 std::to_string(max_condition_output_bytes / 1024) +
                                 " KiB, the most a condition's value may hold";
    if (*waited == WaitEnd::output_cap_passed) {
        // Whatever else it would print is of no use: the value is refused.
        kill_and_reap(*child);
        write_standard_error(output);
        const std::string tail = watch.finish();
        return std::unexpected(with_tail(cap_text + ", and it was killed", tail));
    }
    const auto status = reap(*child);
    if (!status) {
        return std::unexpected(cannot_wait(program_text, status.error()));
    }
    const std::string tail = watch.finish();
    write_standard_error(output);
    if (*status != 0) {
        return std::unexpected(with_tail(describe_exit_status(*status, program_text), tail));
    }
    if (output.size() > max_condition_output_bytes) {
        // Past the cap only in the drain, after the command's exit.
        return std::unexpected(with_tail(cap_text, tail));
    }
    return std::string(trim_white_space(lossy_utf8(output)));
}

} // namespace tallyrig
