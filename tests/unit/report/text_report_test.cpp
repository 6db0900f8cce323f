// The text lines of check and list reports, from hand-built reports.
#include "captured_output.hpp"
#include "core/report/check_text.hpp"
#include "core/report/list_text.hpp"
#include "report_fixtures.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace tallyrig {
namespace {

using testing::error_result;
using testing::within_result;

// The text renderers write through captured output and are expected to succeed. Their text is
// returned even if they fail.
std::string check_text(const CheckReport& report) {
    testing::CapturedOutput captured;
    EXPECT_TRUE(render_check_text(captured.out(), report));
    return captured.text();
}

// Wraps one result in a report with schema_version 1.
std::string check_text(const CheckResult& result) {
    return check_text(CheckReport{1, {result}});
}

std::string list_text(const ListReport& report) {
    testing::CapturedOutput captured;
    EXPECT_TRUE(render_list_text(captured.out(), report));
    return captured.text();
}

// Numbers here drop a trailing ".0", so 20 is written "20", unlike the JSON writer. The line runs
// actual, budget, headroom and percent, then the verdict after an em dash, then the host.
TEST(CheckText, WithinResult) {
    EXPECT_EQ(check_text(within_result()),
              "budget build: actual 12.5 seconds, budget 20 seconds, headroom 7.5 seconds (37.5%) "
              "\u2014 within; host: load=0.52/8 mem_available=3012MiB\n");
}

TEST(CheckText, Outcomes) {
    CheckResult over = within_result();
    over.verdict = Verdict::over;
    over.threshold = 10;
    over.actual = 13;
    over.headroom = -3;
    over.headroom_percent = -30;

    CheckResult zero_threshold = within_result();
    zero_threshold.threshold = 0;
    zero_threshold.actual = 0.5;
    zero_threshold.headroom = -0.5;
    zero_threshold.headroom_percent.reset();
    zero_threshold.verdict = Verdict::over;

    // Text numbers never use exponent form. 1e-7 is written as 0.0000001 and 1e21 as all its
    // digits. 0.1 + 0.2 keeps its 17 significant digits.
    CheckResult tiny = within_result();
    tiny.actual = 1e-7;
    tiny.headroom = 0.1 + 0.2;
    tiny.headroom_percent = 1e21;

    // A within result with no actual prints the error outcome with "no value was measured".
    CheckResult no_values = within_result();
    no_values.actual.reset();

    // An error verdict without error text prints the same fallback message. Its values are kept,
    // but they are not shown.
    CheckResult error_with_values = within_result();
    error_with_values.verdict = Verdict::error;

    struct Case {
        CheckResult result;
        const char* outcome;
    };
    const Case cases[] = {
        {over, "actual 13 seconds, budget 10 seconds, headroom -3 seconds (-30%) \u2014 over"},
        {zero_threshold,
         "actual 0.5 seconds, budget 0 seconds, headroom -0.5 seconds (unknown%) \u2014 over"},
        {tiny, "actual 0.0000001 seconds, budget 20 seconds, headroom 0.30000000000000004 seconds "
               "(1000000000000000000000%) \u2014 within"},
        {error_result("x timed out after 5 seconds and was killed"),
         "error \u2014 x timed out after 5 seconds and was killed"},
        {no_values, "error \u2014 no value was measured"},
        {error_with_values, "error \u2014 no value was measured"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_text(c.result), std::string("budget build: ") + c.outcome +
                                            "; host: load=0.52/8 mem_available=3012MiB\n");
    }
}

// Unknown load and memory print as "unknown", placed where the numbers would be. Conditions follow
// the memory, sorted by name and separated by spaces, and a value with a space is written
// unquoted.
TEST(CheckText, HostText) {
    CheckResult unknown_host = within_result();
    unknown_host.host =
        Host{.load1 = std::nullopt, .cpus = 4, .mem_available_mib = std::nullopt, .conditions = {}};
    EXPECT_TRUE(
        check_text(unknown_host).ends_with("; host: load=unknown/4 mem_available=unknownMiB\n"));

    CheckResult with_conditions = within_result();
    with_conditions.host.conditions = {{"b", "2"}, {"a", "1"}, {"compiler", "cc 12.2"}};
    EXPECT_TRUE(
        check_text(with_conditions)
            .ends_with("; host: load=0.52/8 mem_available=3012MiB a=1 b=2 compiler=cc 12.2\n"));
}

// Each detail line is indented two spaces and ends with a line feed. A CR is removed only when it
// comes right before a line feed: a lone CR stays inside the line, and "\r\r\n" loses one CR. A
// trailing feed adds no extra line, but "\n" alone gives one empty indented line. An empty detail
// writes nothing. Tabs and escapes pass through unchanged.
TEST(CheckText, DetailLines) {
    struct Case {
        const char* detail;
        const char* lines;
    };
    const Case cases[] = {
        {"first\r\nsecond\n", "  first\n  second\n"},
        {"", ""},
        {"a\n\nb", "  a\n  \n  b\n"},
        {"one", "  one\n"},
        {"\n", "  \n"},
        {"a\rb\r", "  a\rb\r\n"},
        {"a\r\r\nb", "  a\r\n  b\n"},
        {"tab\there \x1b[1m", "  tab\there \x1b[1m\n"},
    };
    for (const Case& c : cases) {
        CheckResult result = within_result();
        result.detail = c.detail;
        const std::string text = check_text(result);
        // The text up to and including the first line feed is the summary line. Everything after
        // it is the detail output being checked.
        const std::string first_line = text.substr(0, text.find('\n') + 1);
        EXPECT_EQ(text.substr(first_line.size()), c.lines) << c.detail;
    }
}

// The text output writes error text exactly as given, with no JSON-style escaping.
TEST(CheckText, ErrorTextIsWrittenUnescaped) {
    EXPECT_EQ(check_text(error_result("quote \" and tab\t")),
              "budget build: error \u2014 quote \" and tab\t; host: load=0.52/8 "
              "mem_available=3012MiB\n");
}

// The detail lines of a result follow its own summary line, so "  d" comes after the second
// budget's line.
TEST(CheckText, ResultsInReportOrder) {
    CheckResult second = error_result("boom");
    second.id = "second";
    second.detail = "d";
    const std::string text = check_text(CheckReport{1, {within_result(), second}});
    EXPECT_TRUE(text.starts_with("budget build: "));
    EXPECT_TRUE(text.ends_with("\nbudget second: error \u2014 boom; host: load=0.52/8 "
                               "mem_available=3012MiB\n  d\n"));
}

// An empty report writes no header or other text.
TEST(CheckText, EmptyReportWritesNothing) {
    EXPECT_EQ(check_text(CheckReport{}), "");
}

ListedBudget listed_build() {
    return ListedBudget{.file = "budgets.yaml",
                        .budget = Budget{.id = "build",
                                         .description = "Wall time",
                                         .labels = {"ci", "slow"},
                                         .measure = Measure::elapsed,
                                         .command = {"make"},
                                         .unit = "seconds",
                                         .direction = Direction::max,
                                         .threshold = 20,
                                         .timeout_seconds = 600}};
}

// The line format is id (file): measure, direction, threshold, unit, then the labels in brackets
// joined by ", ". The brackets are left out when there are no labels. The threshold uses the same
// plain decimal form as the check text, for example 0.0000001.
TEST(ListText, Lines) {
    ListedBudget unlabelled = listed_build();
    unlabelled.budget.labels.clear();
    ListedBudget reported = listed_build();
    reported.budget.id = "size";
    reported.file = "sub/budgets.yaml";
    reported.budget.measure = Measure::reported;
    reported.budget.direction = Direction::min;
    reported.budget.threshold = 2.0;
    reported.budget.unit = "kb";
    reported.budget.labels = {"one"};
    ListedBudget fractional = listed_build();
    fractional.budget.threshold = 1e-7;
    fractional.budget.labels.clear();

    struct Case {
        ListedBudget budget;
        const char* line;
    };
    const Case cases[] = {
        {listed_build(), "build (budgets.yaml): elapsed max 20 seconds [ci, slow]\n"},
        {unlabelled, "build (budgets.yaml): elapsed max 20 seconds\n"},
        {reported, "size (sub/budgets.yaml): reported min 2 kb [one]\n"},
        {fractional, "build (budgets.yaml): elapsed max 0.0000001 seconds\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list_text(ListReport{1, {c.budget}}), c.line);
    }
    // Budgets are written one line each, in report order, with no separator.
    EXPECT_EQ(list_text(ListReport{1, {listed_build(), unlabelled}}),
              std::string(cases[0].line) + cases[1].line);
}

TEST(ListText, EmptyReportWritesNothing) {
    EXPECT_EQ(list_text(ListReport{}), "");
}

// When the sink's write fails, each renderer returns an error whose error_number is ENOSPC instead
// of reporting success.
TEST(TextRenderers, AnswerTheWriteError) {
    testing::FullOutput check_out;
    const auto check_written =
        render_check_text(check_out.out(), CheckReport{1, {within_result()}});
    ASSERT_FALSE(check_written);
    EXPECT_EQ(check_written.error().error_number, ENOSPC);

    testing::FullOutput list_out;
    const auto list_written = render_list_text(list_out.out(), ListReport{1, {listed_build()}});
    ASSERT_FALSE(list_written);
    EXPECT_EQ(list_written.error().error_number, ENOSPC);
}

} // namespace
} // namespace tallyrig
