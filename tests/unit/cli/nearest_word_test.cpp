// The edit distance against hand-counted pairs, and the cut-off that decides
// whether a mistyped word gets a suggestion at all.
#include "cli/nearest_word.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace tallyrig {
namespace {

TEST(EditDistance, CountsEachKindOfEditOnce) {
    const struct {
        std::string_view a;
        std::string_view b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},
        {"", "check", 5},
        {"check", "check", 0},
        {"chek", "check", 1},      // one inserted
        {"checkk", "check", 1},    // one deleted
        {"chock", "check", 1},     // one substituted
        {"--lable", "--label", 1}, // neighbours swapped
        {"valdiate", "validate", 1},
        {"ca", "abc", 3}, // the restricted form: no edit inside a swapped pair
        {"kitten", "sitting", 3},
        {"--j", "--id", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(NearestWords, OnlyWordsWithinAThirdOfTheLengthAreOffered) {
    constexpr std::array<std::string_view, 5> commands = {"check", "validate", "list", "schema",
                                                          "help"};
    constexpr std::array<std::string_view, 4> options = {"--id", "--label", "--exclude-label",
                                                         "--recursive"};
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(nearest_words("chek", commands), (Words{"check"}));
    EXPECT_EQ(nearest_words("lst", commands), (Words{"list"}));
    EXPECT_EQ(nearest_words("schmea", commands), (Words{"schema"}));
    EXPECT_EQ(nearest_words("deploy", commands), Words{});
    EXPECT_EQ(nearest_words("x", commands), Words{});
    EXPECT_EQ(nearest_words("check", commands), Words{}); // a known word needs no suggestion
    EXPECT_EQ(nearest_words("--lable", options), (Words{"--label"}));
    // Dashes do not count towards the length: "--j" is one letter, one edit at most.
    EXPECT_EQ(nearest_words("--j", options), Words{});
    EXPECT_EQ(nearest_words("--ix", options), (Words{"--id"}));
    // Two edits for seven letters; three are too many for "exclude".
    EXPECT_EQ(nearest_words("--recurse", options), (Words{"--recursive"}));
    EXPECT_EQ(nearest_words("--exclude", options), Words{});
    // Ties are all offered, in the candidates' order.
    constexpr std::array<std::string_view, 3> tied = {"bat", "cat", "hat"};
    EXPECT_EQ(nearest_words("xat", tied), (Words{"bat", "cat", "hat"}));
}

} // namespace
} // namespace tallyrig
