// Building the list report from a selection: copies in selection order, each
// naming its file by display text.
#include "core/report/list_report.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// Every required field is set and the optional ones stay at their defaults. The id is repeated in
// the command so that copies can be told apart.
Budget budget(std::string id) {
    Budget b;
    b.id = std::move(id);
    b.measure = Measure::reported;
    b.command = {"run", b.id};
    b.unit = "kb";
    b.direction = Direction::min;
    b.threshold = 2.5;
    return b;
}

// path and display start equal. dir and the file's schema_version are filler that the comparisons
// below never see. Only display-like text reaches the report's file member.
LoadedFile loaded(std::string display, std::vector<Budget> budgets) {
    LoadedFile file;
    file.path = display;
    file.display = std::move(display);
    file.dir = "/somewhere";
    file.file.schema_version = 1;
    file.file.budgets = std::move(budgets);
    return file;
}

// The optional description, labels and timeout are set on the first budget, so the test also
// checks that they are copied.
TEST(BuildListReport, CopiesEveryFieldInSelectionOrder) {
    Budget described = budget("first");
    described.description = "what";
    described.labels = {"ci", "slow"};
    described.timeout_seconds = 30;
    const std::vector<LoadedFile> files{loaded("a/budgets.yaml", {described, budget("second")}),
                                        loaded("b.yaml", {budget("third")})};
    // The selection takes the budget of the second file first, so a report that followed file
    // order would fail the first comparison.
    const std::vector<SelectedBudget> selection{{files[1], files[1].file.budgets[0]},
                                                {files[0], files[0].file.budgets[0]}};

    const ListReport report = build_list_report(selection);

    // The report's own schema_version is 1.
    EXPECT_EQ(report.schema_version, 1u);
    ASSERT_EQ(report.budgets.size(), 2u);
    // The whole entry is compared with designated initializers. These must follow Budget's
    // declaration order and list each field, so adding a field to Budget means adding it here.
    EXPECT_EQ(report.budgets[0], (ListedBudget{.file = "b.yaml",
                                               .budget = Budget{.id = "third",
                                                                .description = std::nullopt,
                                                                .labels = {},
                                                                .measure = Measure::reported,
                                                                .command = {"run", "third"},
                                                                .unit = "kb",
                                                                .direction = Direction::min,
                                                                .threshold = 2.5,
                                                                .timeout_seconds = std::nullopt}}));
    EXPECT_EQ(report.budgets[1], (ListedBudget{.file = "a/budgets.yaml",
                                               .budget = Budget{.id = "first",
                                                                .description = "what",
                                                                .labels = {"ci", "slow"},
                                                                .measure = Measure::reported,
                                                                .command = {"run", "first"},
                                                                .unit = "kb",
                                                                .direction = Direction::min,
                                                                .threshold = 2.5,
                                                                .timeout_seconds = 30}}));
}

// select_all walks the files in order and each file's budgets in order. The file with no budgets
// contributes nothing. Joining id and file into one string checks the order and the naming in a
// single comparison.
TEST(BuildListReport, EveryBudgetOfSelectAll) {
    const std::vector<LoadedFile> files{loaded("a.yaml", {budget("x"), budget("y")}),
                                        loaded("b.yaml", {}), loaded("c.yaml", {budget("z")})};
    const ListReport report = build_list_report(select_all(files));
    std::vector<std::string> ids_and_files;
    for (const ListedBudget& listed : report.budgets) {
        ids_and_files.push_back(listed.budget.id + "@" + listed.file);
    }
    EXPECT_EQ(ids_and_files, (std::vector<std::string>{"x@a.yaml", "y@a.yaml", "z@c.yaml"}));
}

// An empty selection yields an empty budget list.
TEST(BuildListReport, EmptySelection) {
    EXPECT_TRUE(build_list_report(std::span<const SelectedBudget>{}).budgets.empty());
}

} // namespace
} // namespace tallyrig
