// Measures budgets strictly one after another. A file's conditions are
// evaluated just before its first selected budget and shared by all of its
// results; the host snapshot and the clocks are read per budget; each value
// is judged (report/judge) as soon as it is measured. Once a snapshot has
// shown more than one CPU, the next ones are taken while the budget's command
// runs, off the path of its wall-clock time; on one CPU, and when the command
// cannot be started, before or after it, still between its start and end.
// A stop signal ends the run between one step and the next; the command it
// finds running is stopped first (see the runner). On a terminal, a status
// line shows the budget that runs and the verdicts so far; it is erased
// however the run ends, before anything else is written.
// A budget found over is measured again when confirmation is asked for: an
// over verdict then stands only when every run was over, and an error in any
// run is the result, never hidden behind another run's value.
#include "core/measure/check_run.hpp"

#include "core/measure/check_progress.hpp"
#include "core/measure/conditions.hpp"
#include "core/measure/host_snapshot.hpp"
#include "core/measure/measurement.hpp"
#include "core/measure/runner.hpp"
#include "core/process/stop_signals.hpp"
#include "core/report/judge.hpp"
#include "core/terminal/standard_error.hpp"
#include "core/util/double_text.hpp"
#include "core/util/lexical_path.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace tallyrig {

namespace {

Timestamp now() {
    return Timestamp::from(std::chrono::system_clock::now());
}

// One budget measured and judged, with its times and host.
CheckResult measure_budget(const LoadedFile& file, const Budget& budget,
                           const std::map<std::string, std::string>& condition_values) {
    CheckResult result;
    result.id = budget.id;
    result.file = file.display;
    result.labels = budget.labels;
    result.unit = budget.unit;
    result.direction = budget.direction;
    result.threshold = budget.threshold;

    result.started_at = now();
    // Whether the last snapshot showed a CPU beside the one a command runs on.
    static bool cpu_to_spare = false;
    bool snapshot_taken = false;
    const auto take_snapshot = [&] {
        result.host = take_host_snapshot();
        snapshot_taken = true;
        cpu_to_spare = result.host.cpus > 1;
    };
    if (!cpu_to_spare) {
        take_snapshot();
    }
    const WhileRunning while_running =
        snapshot_taken ? WhileRunning() : WhileRunning(take_snapshot);

    std::map<std::string, std::string> conditions; // what a result file adds
    std::expected<double, std::string> actual = std::unexpected(std::string());
    if (budget.measure == Measure::elapsed) {
        actual = measure_elapsed(file, budget, while_running);
    } else {
        auto reported = measure_reported(file, budget, condition_values, while_running);
        if (reported) {
            actual = reported->value;
            result.detail = std::move(reported->detail);
            conditions = std::move(reported->conditions);
        } else {
            actual = std::unexpected(std::move(reported.error()));
        }
    }
    if (!snapshot_taken) {
        take_snapshot();
    }
    result.host.conditions = condition_values;
    result.host.conditions.merge(conditions);
    result.ended_at = std::max(now(), result.started_at);

    if (actual) {
        judge(result, *actual);
    } else {
        result.verdict = Verdict::error;
        result.error = std::move(actual.error());
    }
    return result;
}

// Whether `candidate` is nearer within than `best`, both over: the smaller
// value for a maximum, the larger for a minimum.
bool nearer_within(const CheckResult& candidate, const CheckResult& best) {
    return candidate.direction == Direction::max ? *candidate.actual < *best.actual
                                                 : *candidate.actual > *best.actual;
}

// A first result that is over, measured again by `measure_again` up to
// `confirm_runs` more times: the first run within, or the first that
// errored, is the result; when every run was over, the one nearest within.
// A stop signal ends the re-runs; the run then ends without a report.
template <typename MeasureAgain>
CheckResult confirmed_result(CheckResult first, unsigned confirm_runs, MeasureAgain measure_again) {
    CheckResult best = std::move(first);
    CheckResult last_over = best;
    for (unsigned run = 1; run <= confirm_runs && last_over.verdict == Verdict::over; ++run) {
        if (stop_signal_received() != 0) {
            break;
        }
        write_standard_error("tallyrig: " + last_over.id + " was over at " +
                             display_double(*last_over.actual) + "; measuring again (" +
                             std::to_string(run) + " of " + std::to_string(confirm_runs) + ")\n");
        CheckResult again = measure_again();
        if (again.verdict != Verdict::over) {
            return again;
        }
        if (nearer_within(again, best)) {
            best = again;
        }
        last_over = std::move(again);
    }
    return best;
}

// The status line of one run, kept from construction to destruction.
class ProgressDisplay {
  public:
    explicit ProgressDisplay(std::size_t total) : shown_(status_line_wanted()) {
        progress_.total = total;
    }
    ~ProgressDisplay() { clear_status_line(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Budget number `position` starts, or its file's conditions do.
    void starting(std::size_t position, const Budget& budget, bool conditions) {
        progress_.position = position;
        progress_.id = budget.id;
        progress_.timeout_seconds = budget.timeout_seconds;
        progress_.conditions = conditions;
        progress_.started = std::chrono::steady_clock::now();
        show();
    }

    void judged(Verdict verdict) {
        ++(verdict == Verdict::within ? progress_.within
           : verdict == Verdict::over ? progress_.over
                                      : progress_.errors);
        show();
    }

  private:
    // Called only between commands, so a half line the last one left is
    // ended first.
    void show() {
        if (shown_) {
            end_half_line_of_ended_command();
            set_status_line([progress = progress_](std::chrono::steady_clock::time_point now) {
                return progress_text(progress, now);
            });
        }
    }

    bool shown_;
    CheckProgress progress_;
};

} // namespace

std::expected<CheckReport, CheckStopped> run_check(std::span<const SelectedBudget> selection,
                                                   unsigned confirm_runs) {
    const StopSignalHold hold;
    ProgressDisplay progress(selection.size());
    CheckReport report;
    report.results.reserve(selection.size());
    std::vector<std::pair<std::filesystem::path, std::map<std::string, std::string>>> conditions;
    for (const SelectedBudget& selected : selection) {
        const LoadedFile& file = selected.file.get();
        const std::filesystem::path key = without_dot_components(file.path);
        auto entry = std::find_if(conditions.begin(), conditions.end(),
                                  [&](const auto& known) { return known.first == key; });
        if (entry == conditions.end()) {
            progress.starting(report.results.size() + 1, selected.budget.get(), true);
            conditions.emplace_back(key, evaluate_conditions(file));
            entry = conditions.end() - 1;
        }
        if (stop_signal_received() != 0) {
            break;
        }
        progress.starting(report.results.size() + 1, selected.budget.get(), false);
        const auto measure = [&] {
            return measure_budget(file, selected.budget.get(), entry->second);
        };
        report.results.push_back(confirmed_result(measure(), confirm_runs, measure));
        progress.judged(report.results.back().verdict);
    }
    if (const int signal = stop_signal_received(); signal != 0) {
        return std::unexpected(CheckStopped{signal});
    }
    return report;
}

} // namespace tallyrig
