// The command of a measure, started and watched through the process room:
// the stop signals are held for the whole run, which makes the tool the
// reaper of what the command leaves behind; once the command has ended, the
// tool waits for each such process too before it reads its children's usage
// (getrusage counts only the children that were waited for). A stop signal
// is passed on to the command, which is then killed with everything below it.
#include "measure_tool/measured_command.hpp"

#include "core/process/child_process.hpp"
#include "core/process/child_watch.hpp"
#include "core/process/prepared_command.hpp"
#include "core/process/stop_signals.hpp"
#include "core/util/text.hpp"

#include <chrono>
#include <sys/resource.h>

namespace tallyrig {
namespace {

std::uint64_t microseconds_of(const timeval& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(time.tv_usec);
}

CommandFailure stopped(ChildWatch& watch, const std::string& program) {
    const int signal = stop_signal_received();
    watch.stop(signal);
    return CommandFailure{
        program + " was stopped: tallyrig-measure received " + stop_signal_name(signal), signal};
}

std::string with_tail(const std::string& message, const std::string& tail) {
    return tail.empty() ? message : message + "; its stderr: " + tail;
}

} // namespace

std::expected<CommandRun, CommandFailure>
run_measured_command(std::span<const std::string> command, std::optional<std::size_t> gather_cap) {
    const StopSignalHold hold;
    PreparedCommand prepared = prepare_command(".", command);
    prepared.remove_environment("TALLYRIG_RESULT");
    const std::string& program = command.front();
    for (const std::string& element : command) {
        if (element.find('\0') != std::string::npos) {
            return std::unexpected(CommandFailure{
                "cannot run " + program + ": an element of the command holds a NUL character"});
        }
    }

    ChildWatch watch(program, gather_cap);
    ChildPipes pipes;
    if (auto opened = watch.open_pipes(pipes); !opened) {
        return std::unexpected(
            CommandFailure{"cannot run " + program + ": " + os_error_text(opened.error())});
    }
    ChildStart start(prepared, false, pipes);
    const auto child = start.spawn();
    if (!child) {
        return std::unexpected(
            CommandFailure{"cannot run " + program + ": " + os_error_text(child.error())});
    }
    watch.watch(*child);
    const auto waited = watch.wait(std::nullopt);
    if (!waited) {
        kill_and_reap(*child);
        return std::unexpected(
            CommandFailure{"cannot wait for " + program + ": " + os_error_text(waited.error())});
    }
    if (*waited == WaitEnd::stop_signal) {
        return std::unexpected(stopped(watch, program));
    }
    if (*waited == WaitEnd::output_cap_passed) {
        watch.kill();
        const std::string tail = watch.finish();
        return std::unexpected(CommandFailure{
            with_tail("the stdout of " + program + " passed " + std::to_string(*gather_cap) +
                          " bytes, the most count reads, and it was killed",
                      tail)});
    }
    const auto status = reap(*child);
    if (!status) {
        return std::unexpected(
            CommandFailure{"cannot wait for " + program + ": " + os_error_text(status.error())});
    }
    const double elapsed =
        std::chrono::duration<double>(watch.ended_at() - child->started_at).count();
    const std::string tail = watch.finish();
    if (*status != 0) {
        return std::unexpected(
            CommandFailure{with_tail(describe_exit_status(*status, program), tail)});
    }
    if (gather_cap && watch.gathered().size() > *gather_cap) {
        // Past the bound only in the drain after its exit.
        return std::unexpected(CommandFailure{"the stdout of " + program + " passed " +
                                              std::to_string(*gather_cap) +
                                              " bytes, the most count reads"});
    }
    if (const int signal = reap_every_child(); signal != 0) {
        return std::unexpected(CommandFailure{
            program + " ended, but what it left running was stopped: tallyrig-measure received " +
                stop_signal_name(signal),
            signal});
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    CommandRun run;
    run.output = std::move(watch.gathered());
    run.user_microseconds = microseconds_of(usage.ru_utime);
    run.system_microseconds = microseconds_of(usage.ru_stime);
    // Linux gives ru_maxrss in kibibytes.
    run.max_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    run.elapsed_seconds = elapsed;
    return run;
}

} // namespace tallyrig
