// The value rules of one budgets file: every breach reported, in rule order
// and file order, with repeats pointing at first occurrences.
#include "core/load/validation.hpp"
#include "core/model/name_pattern.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tallyrig {
namespace {

// This is a budget that passes every rule. Each test breaks one field of it so that only the
// expected line appears.
Budget budget(std::string id) {
    return Budget{std::move(id), std::nullopt,   {},  Measure::elapsed, {"make"},
                  "seconds",     Direction::max, 5.0, std::nullopt};
}

// Schema version 1 is the supported one, so a problem line about the version appears only where a
// test changes it.
BudgetsFile file_with(std::vector<Budget> budgets, std::vector<Condition> conditions = {}) {
    return BudgetsFile{1, std::move(conditions), std::move(budgets)};
}

using Lines = std::vector<std::string>;

// A reported budget may use a unit other than seconds, a zero threshold and a one-second timeout.
// A file with no budgets at all also yields no lines.
TEST(Validation, ValidFileHasNoProblems) {
    Budget reported = budget("size");
    reported.measure = Measure::reported;
    reported.unit = "ms";
    reported.threshold = 0.0;
    reported.timeout_seconds = 1;
    EXPECT_EQ(validate_file("b.yaml", file_with({budget("build"), reported},
                                                {{"compiler", {"cc"}}, {"git_sha", {"git"}}})),
              Lines{});
    EXPECT_EQ(validate_file("b.yaml", file_with({})), Lines{});
}

TEST(Validation, ConditionNames) {
    // "Load1" and "load1" do not count as repeats of each other, so names are compared exactly.
    // The second "cpus" gets both its host-value line and its repeat line, in that order. A
    // condition with an empty command is reported on its command, yet its name still counts for
    // repeats.
    const auto lines = validate_file("b.yaml", file_with({}, {{"Load1", {"x"}},
                                                              {"load1", {"x"}},
                                                              {"cpus", {"x"}},
                                                              {"cpus", {"x"}},
                                                              {"ok_name", {}},
                                                              {"ok_name", {"x"}}}));
    EXPECT_EQ(lines,
              (Lines{"b.yaml: conditions[0].name: \"Load1\" does not match ^[a-z][a-z0-9_]*$",
                     "b.yaml: conditions[1].name: \"load1\" is a host value every result "
                     "records; name the condition something else",
                     "b.yaml: conditions[2].name: \"cpus\" is a host value every result records; "
                     "name the condition something else",
                     "b.yaml: conditions[3].name: \"cpus\" is a host value every result records; "
                     "name the condition something else",
                     "b.yaml: conditions[3].name: \"cpus\" repeats conditions[2].name",
                     "b.yaml: conditions[4].command: must name at least the program to run",
                     "b.yaml: conditions[5].name: \"ok_name\" repeats conditions[4].name"}));
}

TEST(Validation, IdsAndLabels) {
    // "a" appears three times, so labels[1] and labels[2] are each reported as repeated. Both
    // copies of "A" get only their pattern line.
    Budget labelled = budget("tagged");
    labelled.labels = {"a", "a", "a", "A", "A", "b-2"};
    const auto lines =
        validate_file("b.yaml", file_with({budget("Build"), budget("Build"), budget("x"),
                                           budget("x"), budget("x"), labelled}));
    EXPECT_EQ(lines, (Lines{
                         "b.yaml: budgets[0].id: \"Build\" does not match ^[a-z][a-z0-9-]*$",
                         "b.yaml: budgets[1].id: \"Build\" does not match ^[a-z][a-z0-9-]*$",
                         "b.yaml: budgets[1].id: \"Build\" repeats budgets[0].id",
                         "b.yaml: budgets[3].id: \"x\" repeats budgets[2].id",
                         "b.yaml: budgets[4].id: \"x\" repeats budgets[2].id",
                         "b.yaml: budgets[5].labels[1]: \"a\" is repeated within this budget",
                         "b.yaml: budgets[5].labels[2]: \"a\" is repeated within this budget",
                         "b.yaml: budgets[5].labels[3]: \"A\" does not match ^[a-z][a-z0-9-]*$",
                         "b.yaml: budgets[5].labels[4]: \"A\" does not match ^[a-z][a-z0-9-]*$",
                     }));
}

TEST(Validation, UnitsThresholdsTimeoutsAndCommands) {
    // This applies one change to an otherwise valid budget and validates a file holding only that
    // budget.
    const auto with = [](auto change) {
        Budget b = budget("b");
        change(b);
        return validate_file("b.yaml", file_with({b}));
    };
    EXPECT_EQ(with([](Budget& b) { b.unit = "Seconds"; }),
              Lines{"b.yaml: budgets[0].unit: \"Seconds\" does not match ^[a-z][a-z0-9_/%-]*$"});
    // "ms" matches the unit pattern, so the only problem left is that an elapsed budget must use
    // "seconds".
    EXPECT_EQ(with([](Budget& b) { b.unit = "ms"; }),
              Lines{"b.yaml: budgets[0].unit: an elapsed budget measures wall-clock seconds, so "
                    "its unit must be \"seconds\", not \"ms\""});
    // An empty unit fails the pattern, since the pattern requires a first letter. It gets no
    // separate message.
    EXPECT_EQ(with([](Budget& b) { b.unit = ""; }),
              Lines{"b.yaml: budgets[0].unit: \"\" does not match ^[a-z][a-z0-9_/%-]*$"});
    EXPECT_EQ(with([](Budget& b) { b.threshold = -1; }),
              Lines{"b.yaml: budgets[0].threshold: must be a finite, non-negative number, not -1"});
    // NaN and infinity are rejected and printed as "NaN" and "inf" in the message.
    EXPECT_EQ(
        with([](Budget& b) { b.threshold = std::nan(""); }),
        Lines{"b.yaml: budgets[0].threshold: must be a finite, non-negative number, not NaN"});
    EXPECT_EQ(
        with([](Budget& b) { b.threshold = std::numeric_limits<double>::infinity(); }),
        Lines{"b.yaml: budgets[0].threshold: must be a finite, non-negative number, not inf"});
    // -0.0 compares equal to zero, so it passes the non-negative check.
    EXPECT_EQ(with([](Budget& b) { b.threshold = -0.0; }), Lines{});
    EXPECT_EQ(with([](Budget& b) { b.timeout_seconds = 0; }),
              Lines{"b.yaml: budgets[0].timeout_seconds: must be a positive integer, not 0"});
    EXPECT_EQ(with([](Budget& b) { b.command = {}; }),
              Lines{"b.yaml: budgets[0].command: must name at least the program to run"});
    // A command holding one empty string passes, because the rule checks only that the command has
    // at least one element.
    EXPECT_EQ(with([](Budget& b) { b.command = {""}; }), Lines{});
}

TEST(Validation, UnsupportedVersionStillChecksTheRest) {
    BudgetsFile file = file_with({budget("Bad")});
    // Version 2 is reported first, and the budget rules still run after it.
    file.schema_version = 2;
    EXPECT_EQ(validate_file("b.yaml", file),
              (Lines{"b.yaml: schema_version: unsupported version 2; this tallyrig reads version 1",
                     "b.yaml: budgets[0].id: \"Bad\" does not match ^[a-z][a-z0-9-]*$"}));
}

TEST(Validation, BudgetRulesComeInRuleOrder) {
    // Every budget rule is broken once. The lines must come in rule order whatever order the
    // fields were set in.
    Budget b = budget("B");
    b.labels = {"L"};
    b.command = {};
    b.unit = "U";
    b.threshold = -2.5;
    b.timeout_seconds = 0;
    const auto lines = validate_file("b.yaml", file_with({b}));
    // There are exactly six lines, so "U" gives only its pattern line and not also the
    // elapsed-unit line.
    ASSERT_EQ(lines.size(), 6u);
    const char* locations[] = {
        ".id:", ".labels[0]:", ".command:", ".unit:", ".threshold:", ".timeout_seconds:"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(locations[i]), std::string::npos) << lines[i];
    }
}

// The match covers the whole value. "a\n" fails, so a trailing newline is not accepted. "%" fails
// as a unit because a letter must come first, while "cpu%_x-y" passes. Bytes outside ASCII are
// refused.
TEST(NamePattern, WholeValueMatches) {
    const struct {
        NamePattern pattern;
        const char* value;
        bool matches;
    } cases[] = {
        {NamePattern::id, "a", true},
        {NamePattern::id, "web-build-2", true},
        {NamePattern::id, "", false},
        {NamePattern::id, "2a", false},
        {NamePattern::id, "a_b", false},
        {NamePattern::id, "a\n", false},
        {NamePattern::id, "-a", false},
        {NamePattern::id, "a b", false},
        {NamePattern::condition, "git_sha", true},
        {NamePattern::condition, "git-sha", false},
        {NamePattern::unit, "mib/s", true},
        {NamePattern::unit, "%", false},
        {NamePattern::unit, "cpu%_x-y", true},
        {NamePattern::unit, "\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        // The pattern text and the value are printed when a case fails.
        EXPECT_EQ(matches(c.pattern, c.value), c.matches)
            << pattern_text(c.pattern) << " " << c.value;
    }
}

} // namespace
} // namespace tallyrig
