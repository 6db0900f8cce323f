// Selection: file order then declaration order whatever the option order,
// every unknown id reported at once, labels kept and dropped exactly.
#include "core/load/selection.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// Only the id and labels vary between budgets here, because every case in this file filters on
// nothing else. The measure, command, unit, direction and threshold are fixed at values that are
// valid.
Budget budget(std::string id, std::vector<std::string> labels = {}) {
    return Budget{std::move(id),    std::nullopt, std::move(labels),
                  Measure::elapsed, {"true"},     "seconds",
                  Direction::max,   1.0,          std::nullopt};
}

// The name is used both as the path and as the display text, so `ids` prints it. The file has
// schema version 1, no conditions, and "/" as its directory.
LoadedFile file(std::string name, std::vector<Budget> budgets) {
    return LoadedFile{name, name, "/", BudgetsFile{1, {}, std::move(budgets)}};
}

// There are four budgets in two files: web-build (ci, slow), web-test (ci), api-build (slow) and
// docs (no labels). Every expected order below is a.yaml before b.yaml, then declaration order
// within each file.
const std::vector<LoadedFile> loaded = {
    file("a.yaml", {budget("web-build", {"ci", "slow"}), budget("web-test", {"ci"})}),
    file("b.yaml", {budget("api-build", {"slow"}), budget("docs")}),
};

// Each selected entry refers to its file and budget, read through `get()`. It is turned into
// "display:id" so that one comparison checks both the order and the file.
std::vector<std::string> ids(const std::vector<SelectedBudget>& selection) {
    std::vector<std::string> result;
    for (const auto& selected : selection) {
        result.push_back(selected.file.get().display + ":" + selected.budget.get().id);
    }
    return result;
}

using Ids = std::vector<std::string>;

// The SelectArgs fields are written as {ids, labels, excluded labels}. For example, naming
// api-build before web-test still yields a.yaml:web-test first. Naming docs twice yields it once.
TEST(Selection, Filters) {
    const struct {
        const char* name;
        SelectArgs args;
        Ids expected;
    } cases[] = {
        {"none", {}, {"a.yaml:web-build", "a.yaml:web-test", "b.yaml:api-build", "b.yaml:docs"}},
        {"ids in reverse file order",
         {{"api-build", "web-test"}, {}, {}},
         {"a.yaml:web-test", "b.yaml:api-build"}},
        {"same id twice", {{"docs", "docs"}, {}, {}}, {"b.yaml:docs"}},
        {"label", {{}, {"slow"}, {}}, {"a.yaml:web-build", "b.yaml:api-build"}},
        {"exclude label keeps the unlabelled",
         {{}, {}, {"slow"}},
         {"a.yaml:web-test", "b.yaml:docs"}},
        {"label and exclude of the same label", {{}, {"ci"}, {"ci"}}, {}},
        {"id dropped by exclusion is no error", {{"web-build"}, {}, {"slow"}}, {}},
        {"label no budget carries", {{}, {"nothing-carries-this"}, {}}, {}},
    };
    for (const auto& c : cases) {
        // Every case here is expected to resolve. Unknown ids are tested on their own further
        // down.
        const auto selection = select(loaded, c.args);
        ASSERT_TRUE(selection.has_value()) << c.name;
        EXPECT_EQ(ids(*selection), c.expected) << c.name;
        // The kept count in the outcome must agree with what `select` returns for the same
        // arguments.
        EXPECT_EQ(describe_selection(loaded, c.args).kept, c.expected.size()) << c.name;
    }
    // `select_all` must give the same list and order as `select` with no filters.
    EXPECT_EQ(ids(select_all(loaded)), ids(*select(loaded, {})));
}

// The counts follow the filters in the order they apply, whatever the option
// order; a named id dropped by --exclude-label is told once, with the first
// excluded label it carries.
TEST(Selection, OutcomeCountsEachFilterAndTheIdsExclusionDrops) {
    using Excluded = std::vector<SelectionOutcome::ExcludedId>;
    // A SelectionOutcome reads as {files, budgets, after ids, after labels, after exclusion,
    // excluded ids, carried labels}. For example, naming web-build, docs, web-build gives 2 after
    // ids. Excluding ci and slow leaves docs, so 1 remains, and web-build is told once, with ci,
    // its first excluded label.
    const struct {
        const char* name;
        SelectArgs args;
        SelectionOutcome expected;
    } cases[] = {
        {"none", {}, {2, 4, 4, 4, 4, {}, {}}},
        {"label nothing carries", {{}, {"nothing"}, {}}, {2, 4, 4, 0, 0, {}, {}}},
        {"exclusion drops what the label kept", {{}, {"slow"}, {"slow"}}, {2, 4, 4, 2, 0, {}, {}}},
        {"named id excluded",
         {{"web-build", "docs", "web-build"}, {}, {"ci", "slow"}},
         {2, 4, 2, 2, 1, Excluded{{"web-build", "ci"}}, {}}},
        {"excluded id also dropped by label",
         {{"api-build"}, {"ci"}, {"slow"}},
         {2, 4, 1, 0, 0, Excluded{{"api-build", "slow"}}, {}}},
    };
    // These are the labels the four budgets carry, given sorted and without repeats. The field is
    // filled in per case so each case need not repeat it.
    const std::vector<std::string> carried = {"ci", "slow"}; // sorted, each once
    for (auto c : cases) {
        c.expected.carried_labels = carried;
        EXPECT_EQ(describe_selection(loaded, c.args), c.expected) << c.name;
    }
    // With no files loaded, every count is zero and nothing is carried, even when a label filter
    // is given.
    EXPECT_EQ(describe_selection({}, {{}, {"ci"}, {}}), (SelectionOutcome{0, 0, 0, 0, 0, {}, {}}));
}

TEST(Selection, UnknownIds) {
    // Id matching is case-sensitive: "Web-Build" does not match web-build. A single unknown id
    // uses the singular wording and carries the next-step hint.
    const auto one = select(loaded, {{"Web-Build"}, {}, {}});
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(
        load_error_text(one.error()),
        "no budget has the id Web-Build\nnext: run `tallyrig list` to see the registered ids, "
        "then re-run with one of them");
    // Every unknown id is named at once, in the order given and with repeats kept ("x, y, x"). The
    // known id docs and the label filter do not hide them.
    const auto several = select(loaded, {{"x", "docs", "y", "x"}, {"ci"}, {}});
    ASSERT_FALSE(several.has_value());
    EXPECT_EQ(std::get<Unresolved>(several.error()).message, "no budget has the ids x, y, x");
}

} // namespace
} // namespace tallyrig
