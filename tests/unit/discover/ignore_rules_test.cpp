// Ignore rules: lines of a .gitignore compiled and asked about paths, and the
// precedence between lines, files and the repository's exclude file. The
// cases follow what git itself does.
#include "core/discover/ignore_rules.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

struct RuleCase {
    const char* gitignore; // the root .gitignore
    const char* path;      // from the root
    bool is_directory;
    bool ignored;
};

bool ignored_by(const char* gitignore, const char* path, bool is_directory) {
    IgnoreRules rules;
    rules.push(IgnoreFile{"", parse_ignore_file(gitignore)});
    return rules.is_ignored(path, is_directory);
}

TEST(IgnoreRules, OneFileAskedAboutPaths) {
    const RuleCase cases[] = {
        // Blank lines, comments, escapes of "#" and "!".
        {"\n\n", "budgets.yaml", false, false},
        {"#budgets.yaml\n", "budgets.yaml", false, false},
        {"#x\n", "#x", false, false},
        {"\\#x\n", "#x", false, true},
        {"\\!x\n", "!x", false, true},
        {"!x\n", "x", false, false},
        // Trailing spaces dropped unless escaped; tabs kept; a CR before LF dropped.
        {"tail  \n", "tail", false, true},
        {"tail\\ \n", "tail ", false, true},
        {"tail\\ \n", "tail", false, false},
        {"tab\t\n", "tab", false, false},
        {"tab\t\n", "tab\t", false, true},
        {"   \n", "   ", false, false},
        {"crlf\r\n", "crlf", false, true},
        {"last\r", "last", false, true},
        {"\xEF\xBB\xBF"
         "bom\n",
         "bom", false, true},
        {"last-line-without-break", "last-line-without-break", false, true},
        // Without a slash a pattern matches the name at any depth.
        {"budgets.yaml\n", "a/b/budgets.yaml", false, true},
        {"*.yaml\n", "a/budgets.yaml", false, true},
        {"*onfig\n", "x/.config", true, true},
        // A trailing slash: directories only, still at any depth.
        {"deep/\n", "a/b/deep", true, true},
        {"deep/\n", "a/b/deep", false, false},
        {"budgets.yaml/\n", "budgets.yaml", false, false},
        // A slash at the start or in the middle anchors to the file's directory.
        {"/top\n", "top", false, true},
        {"/top\n", "a/top", false, false},
        {"mid/dle/\n", "mid/dle", true, true},
        {"mid/dle/\n", "x/mid/dle", true, false},
        {"one/*/budgets.yaml\n", "one/x/budgets.yaml", false, true},
        {"one/*/budgets.yaml\n", "one/x/y/budgets.yaml", false, false},
        {"one/*/budgets.yaml\n", "z/one/x/budgets.yaml", false, false},
        // "**" forms.
        {"**/p\n", "p", false, true},
        {"**/p\n", "a/b/p", false, true},
        {"a/**/b\n", "a/b", false, true},
        {"a/**/b\n", "a/x/y/b", false, true},
        {"a/**\n", "a", true, false},
        {"a/**\n", "a/x", true, true},
        // Negation and last match wins.
        {"*.yaml\n!budgets.yaml\n", "budgets.yaml", false, false},
        {"!budgets.yaml\n*.yaml\n", "budgets.yaml", false, true},
        {"gen/**\n!gen/budgets.yaml\n", "gen", true, false},
        {"gen/**\n!gen/budgets.yaml\n", "gen/budgets.yaml", false, false},
        {"gen/**\n!gen/budgets.yaml\n", "gen/sub", true, true},
        {"out/*\n!out/keep/\n", "out/keep", true, false},
        {"out/*\n!out/keep/\n", "out/drop", true, true},
        {"build/\n!build/keep/budgets.yaml\n", "build", true, true},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(ignored_by(c.gitignore, c.path, c.is_directory), c.ignored)
            << "rules " << testing::PrintToString(std::string(c.gitignore)) << ", path " << c.path
            << (c.is_directory ? "/" : "");
    }
}

TEST(IgnoreRules, DeeperFilesOverrideShallowerOnesAndAllOverrideTheExcludeFile) {
    IgnoreRules rules;
    rules.set_exclude_file(IgnoreFile{"", parse_ignore_file("budgets.yaml\n!ign/\n")});
    rules.push(IgnoreFile{"", parse_ignore_file("ign/\nshallow.yaml\n")});
    rules.push(IgnoreFile{"re/", parse_ignore_file("!budgets.yaml\n!shallow.yaml\n/anchored\n")});

    EXPECT_TRUE(rules.is_ignored("budgets.yaml", false));       // the exclude file alone
    EXPECT_FALSE(rules.is_ignored("re/budgets.yaml", false));   // a .gitignore re-includes
    EXPECT_FALSE(rules.is_ignored("re/x/budgets.yaml", false)); // at any depth below it
    EXPECT_TRUE(rules.is_ignored("ign", true));                 // the exclude file cannot undo
    EXPECT_TRUE(rules.is_ignored("shallow.yaml", false));
    EXPECT_FALSE(rules.is_ignored("re/shallow.yaml", false)); // the deeper file wins
    EXPECT_TRUE(rules.is_ignored("re/anchored", false));      // anchored to re/
    EXPECT_FALSE(rules.is_ignored("anchored", false));
    EXPECT_FALSE(rules.is_ignored("re/x/anchored", false));

    rules.pop();
    EXPECT_TRUE(rules.is_ignored("re/shallow.yaml", false));
}

} // namespace
} // namespace tallyrig
