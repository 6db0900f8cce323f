// Glob matching with path-name semantics, case by case.
#include "core/discover/ignore_glob.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

struct GlobCase {
    const char* glob;
    const char* text;
    bool matches;
};

TEST(IgnoreGlob, MatchesAsDocumented) {
    const GlobCase cases[] = {
        // Literals and escapes.
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"a\\*c", "a*c", true},
        {"a\\*c", "abc", false},
        {"\\#x", "#x", true},
        {"tail\\ ", "tail ", true},
        {"tail\\", "tail", false}, // a trailing backslash matches nothing
        {"tail\\", "tail\\", false},
        // "?" and "*" stay inside one component, and match a leading dot.
        {"?", "a", true},
        {"?", "", false},
        {"?", "/", false},
        {"a?c", "a/c", false},
        {"*onfig", ".config", true},
        {"?config", ".config", true},
        {"*", "", true},
        {"*", "a/b", false},
        {"a*", "a/b", false},
        {"a/*", "a/b", true},
        {"a/*", "a/b/c", false},
        {"*/b", "a/b", true},
        {"*/b", "a/x/b", false},
        {"*.yaml", "budgets.yaml", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"a**b", "a/x/b", false}, // "**" inside a component is a single star
        {"a**b", "axxb", true},
        {"**a", "x/a", false},
        // "**" as a whole component crosses directories.
        {"**", "a/b/c", true},
        {"**/p", "p", true},
        {"**/p", "a/b/p", true},
        {"**/p", "a/b/q", false},
        {"**/*.yaml", "B/keep/budgets.yaml", true},
        {"a/**", "a", false},
        {"a/**", "a/x", true},
        {"a/**", "a/x/y", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/x/y/c", false},
        {"a/**/b", "ab", false},
        {"a/***/b", "a/x/b", true},
        // Bracket classes.
        {"[a-c]uild", "build", true},
        {"[a-c]uild", "duild", false},
        {"[!a]", "b", true},
        {"[!a]", "a", false},
        {"[^a]", "b", true},
        {"[^a]", "a", false},
        {"[!a]", "/", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[\\]]", "]", true},
        {"[[:alpha:]]", "q", true},
        {"[[:alpha:]]", "1", false},
        {"[[:digit:]x]", "x", true},
        {"[[:upper:]]", "Q", true},
        {"[[:space:]]", " ", true},
        {"[[:xdigit:]]", "f", true},
        {"[[:punct:]]", "#", true},
        {"[[:nope:]]", "n", false}, // an unknown class matches nothing
        {"[abc", "a", false},       // nor does an unclosed bracket
        {"[[:alpha:]", "a", false},
    };
    for (const GlobCase& c : cases) {
        EXPECT_EQ(glob_matches(c.glob, c.text), c.matches) << c.glob << " vs " << c.text;
    }
}

} // namespace
} // namespace tallyrig
