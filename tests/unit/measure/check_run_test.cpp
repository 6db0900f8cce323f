// The check run end to end on real commands: elapsed and reported budgets,
// conditions evaluated once per file, errors as results.
#include "core/measure/check_run.hpp"
#include "core/measure/host_snapshot.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named after the test. TMPDIR points there, so the result files
// that reported budgets create land where `result_files_left` can look for them.
class CheckRunFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("check_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Leftovers from an earlier run are removed, so they can neither pass nor fail
        // `result_files_left`.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    LoadedFile file(std::vector<Budget> budgets, std::vector<Condition> conditions = {}) {
        // The third field is the directory the commands run in. `condition.log`, written through a
        // relative path, is read back from `dir_`.
        return LoadedFile{dir_ / "budgets.yaml", "budgets.yaml", dir_,
                          BudgetsFile{1, std::move(conditions), std::move(budgets)}};
    }
    // Every budget carries the label "lab". An elapsed budget uses "seconds" and any other measure
    // uses "count", so the unit rules are met.
    static Budget budget(std::string id, Measure measure, std::vector<std::string> command,
                         double threshold) {
        return Budget{
            std::move(id),  std::nullopt,       {"lab"},
            measure,        std::move(command), measure == Measure::elapsed ? "seconds" : "count",
            Direction::max, threshold,          std::nullopt};
    }
    // Any file left in the test directory with the result-file prefix means a temporary result
    // file was not removed.
    bool result_files_left() const {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().native().starts_with("tallyrig-result-")) {
                return true;
            }
        }
        return false;
    }

    fs::path dir_;
};

TEST_F(CheckRunFixture, MeasuresEachBudgetAndSharesConditions) {
    const LoadedFile loaded =
        file({budget("quick", Measure::elapsed, {"true"}, 5),
              budget("count", Measure::reported,
                     {"sh", "-c",
                      "echo \"{\\\"value\\\": 7, \\\"detail\\\": \\\"$TALLYRIG_BUDGET_ID\\\", "
                      "\\\"conditions\\\": {\\\"extra\\\": \\\"x\\\"}}\" > \"$TALLYRIG_RESULT\""},
                     5),
              budget("failing", Measure::elapsed, {"sh", "-c", "echo oops >&2; exit 1"}, 5),
              budget("missing", Measure::reported, {"no-such-program-anywhere"}, 5)},
             {{"runs", {"sh", "-c", "echo run >> condition.log; echo value"}},
              {"broken", {"sh", "-c", "exit 4"}}});
    // `select_all` is given a span over the single loaded file.
    const std::vector<SelectedBudget> selection = select_all(std::span(&loaded, 1));
    const CheckReport report = run_check(selection).value();

    ASSERT_EQ(report.results.size(), 4u);
    std::ifstream log(dir_ / "condition.log");
    std::string line;
    int runs = 0;
    while (std::getline(log, line)) {
        ++runs;
    }
    // Four budgets ran, yet the log has one line, so the file's conditions ran once and were
    // shared.
    EXPECT_EQ(runs, 1) << "conditions run once per file";

    const auto& quick = report.results[0];
    EXPECT_EQ(quick.verdict, Verdict::within);
    EXPECT_GT(*quick.actual, 0.0);
    EXPECT_EQ(quick.file, "budgets.yaml");
    EXPECT_EQ(quick.labels, std::vector<std::string>{"lab"});
    // A condition whose command fails (exit 4) is recorded as "unknown" rather than failing the
    // budget.
    EXPECT_EQ(quick.host.conditions,
              (std::map<std::string, std::string>{{"broken", "unknown"}, {"runs", "value"}}));
    EXPECT_LE(quick.started_at, quick.ended_at);

    const auto& count = report.results[1];
    EXPECT_EQ(count.verdict, Verdict::over);
    EXPECT_EQ(count.actual, 7.0);
    // The threshold is 5 with direction max and the actual value is 7, so headroom is 5 - 7 = -2
    // and the verdict is over.
    EXPECT_EQ(count.headroom, -2.0);
    EXPECT_EQ(count.detail, "count");
    // The conditions the result reports are merged with the file's declared conditions.
    EXPECT_EQ(count.host.conditions,
              (std::map<std::string, std::string>{
                  {"broken", "unknown"}, {"extra", "x"}, {"runs", "value"}}));

    const auto& failing = report.results[2];
    EXPECT_EQ(failing.verdict, Verdict::error);
    EXPECT_EQ(failing.error, "sh exited with status 1; its stderr: oops");
    // An error result has no actual value, headroom or detail, but it still records the file's two
    // conditions.
    EXPECT_FALSE(failing.actual || failing.headroom || failing.headroom_percent || failing.detail);
    EXPECT_EQ(failing.host.conditions.size(), 2u);

    EXPECT_EQ(report.results[3].error,
              "cannot run no-such-program-anywhere: No such file or directory (os error 2)");
    // No temporary result file is left by any budget, including the one whose program could not
    // start.
    EXPECT_FALSE(result_files_left());
}

TEST_F(CheckRunFixture, ReportedProblemsCarryTheExitDescription) {
    const LoadedFile loaded =
        file({budget("empty", Measure::reported, {"true"}, 1),
              budget("deleted", Measure::reported, {"sh", "-c", "rm \"$TALLYRIG_RESULT\""}, 1),
              budget("exit-2", Measure::reported,
                     {"sh", "-c", "echo '{\"value\": 1}' > \"$TALLYRIG_RESULT\"; exit 2"}, 1)});
    const CheckReport report = run_check(select_all(std::span(&loaded, 1))).value();
    // A reported problem ends with the command's exit description, even on status 0. A bare
    // non-zero exit with a valid file is reported only as the exit status.
    EXPECT_EQ(report.results[0].error,
              "the command left its result file empty; write one JSON object such as {\"value\": "
              "12.5} to the file TALLYRIG_RESULT names; true exited with status 0");
    EXPECT_EQ(report.results[1].error,
              "cannot read the result file TALLYRIG_RESULT names: No such file or directory (os "
              "error 2); sh exited with status 0");
    EXPECT_EQ(report.results[2].error, "sh exited with status 2");
    EXPECT_FALSE(result_files_left());
}

TEST_F(CheckRunFixture, UnwritableTmpdirErrorsOnlyReportedBudgets) {
    ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
    const LoadedFile loaded = file({budget("reported", Measure::reported, {"true"}, 1),
                                    budget("elapsed", Measure::elapsed, {"true"}, 1)});
    const CheckReport report = run_check(select_all(std::span(&loaded, 1))).value();
    ASSERT_TRUE(report.results[0].error.has_value());
    EXPECT_TRUE(report.results[0].error->starts_with(
        "cannot create the result file: No such file or directory (os error 2) at path "));
    EXPECT_EQ(report.results[1].verdict, Verdict::within);
}

// Each run of the command takes the next value of a list ("err" fails the
// run), so the re-runs of --confirm can be followed: which run the result
// rests on (its detail), and how many runs there were.
TEST_F(CheckRunFixture, ConfirmRerunsAnOverVerdictUntilARunIsWithin) {
    // A counter in `runs` gives the run number n. Line n of `values` is that run's value, and
    // "err" makes the run exit 1. Each run writes its value and "run n" as the detail.
    const std::string next_value =
        "n=$(($(cat runs 2>/dev/null || echo 0) + 1)); echo $n > runs; "
        "v=$(sed -n ${n}p values); [ \"$v\" != err ] || exit 1; "
        "printf '{\"value\": %s, \"detail\": \"run %s\"}' $v $n > \"$TALLYRIG_RESULT\"";
    const struct {
        Direction direction;
        unsigned confirm_runs;
        std::string values;
        Verdict verdict;
        std::optional<double> actual;
        std::optional<std::string> detail;
        int runs;
    } cases[] = {
        {Direction::max, 0, "12", Verdict::over, 12, "run 1", 1},
        {Direction::max, 2, "5", Verdict::within, 5, "run 1", 1},
        {Direction::max, 2, "12 9", Verdict::within, 9, "run 2", 2},
        {Direction::max, 3, "12 13 9 20", Verdict::within, 9, "run 3", 3},
        {Direction::max, 2, "12 11 13", Verdict::over, 11, "run 2", 3},
        {Direction::max, 2, "12 err 9", Verdict::error, std::nullopt, std::nullopt, 2},
        {Direction::max, 3, "err 9", Verdict::error, std::nullopt, std::nullopt, 1},
        {Direction::min, 2, "8 9 7", Verdict::over, 9, "run 2", 3},
        {Direction::min, 1, "8 10", Verdict::within, 10, "run 2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values + " with --confirm " + std::to_string(c.confirm_runs));
        // The counter restarts for each case. `values` is rewritten with one value per line for
        // `sed` to pick from.
        fs::remove(dir_ / "runs");
        std::string lines = c.values;
        std::ranges::replace(lines, ' ', '\n');
        std::ofstream(dir_ / "values") << lines << "\n";
        Budget changing = budget("changing", Measure::reported, {"sh", "-c", next_value}, 10);
        changing.direction = c.direction;
        const LoadedFile loaded = file({changing});
        const CheckReport report =
            run_check(select_all(std::span(&loaded, 1)), c.confirm_runs).value();

        ASSERT_EQ(report.results.size(), 1u);
        const CheckResult& result = report.results[0];
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.actual, c.actual);
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(result.error.has_value(), c.verdict == Verdict::error);
        int runs = 0;
        // The run count is read back from the counter file that the command kept.
        std::ifstream(dir_ / "runs") >> runs;
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(HostSnapshot, MeminfoAndQuota) {
    // kB is converted to MiB rounding down: 8388608 kB gives 8192 and 1023 kB gives 0. A leading
    // "+" is accepted. Another unit, a negative number or one too large to hold gives nullopt. The
    // first MemAvailable line wins.
    EXPECT_EQ(mem_available_mib_from("MemTotal: 1 kB\nMemAvailable:    8388608 kB\n"), 8192u);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: 1023 kB\n"), 0u);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: +2048 kB\n"), 2u);
    EXPECT_EQ(mem_available_mib_from("MemTotal: 1 kB\n"), std::nullopt);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: 2048 MB\n"), std::nullopt);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: -5 kB\n"), std::nullopt);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
    EXPECT_EQ(mem_available_mib_from("MemAvailable: 4096 kB\nMemAvailable: 8192 kB\n"), 4u);
    // CPUs are the quota divided by the period, rounded up and at least 1. For example, 150000
    // over 100000 gives 2, and 1000 over 100000 gives 1.
    EXPECT_EQ(cpus_from_quota(150000, 100000), 2u);
    EXPECT_EQ(cpus_from_quota(100000, 100000), 1u);
    EXPECT_EQ(cpus_from_quota(1000, 100000), 1u);

    // A snapshot taken straight from the host carries no conditions. Those come from budgets files
    // and results.
    const Host host = take_host_snapshot();
    EXPECT_GE(host.cpus, 1u);
    EXPECT_TRUE(host.mem_available_mib.has_value());
    EXPECT_TRUE(host.conditions.empty());
}

} // namespace
} // namespace tallyrig
