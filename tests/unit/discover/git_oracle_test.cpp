// Differential test against git: random trees with nested .gitignore files
// (and sometimes info/exclude, or a ".git" file naming the git directory) are
// searched, and the budgets.yaml files found must be exactly those that
// `git ls-files --others --exclude-standard` lists, from the top of the
// repository and from a subdirectory, ignored or not. A mismatch
// prints the tree with every rule.
#include "core/discover/directory_search.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

// Wraps the text in single quotes and turns each quote inside it into '\'' (close the quote, add
// an escaped quote, reopen), so "it's" becomes 'it'\''s' and the shell passes the text through
// unchanged.
std::string quoted_for_shell(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Status stays -1 when popen fails or git does not exit normally; output holds stdout and stderr
// together.
struct CommandResult {
    std::string output;
    int status = -1;
};

// Runs git in `directory` with no configuration but the repository's own.
CommandResult run_git(const fs::path& directory, const fs::path& home, const std::string& args) {
    // The global config points at /dev/null, the system config is switched off, and HOME is the
    // scratch directory, so only the repository's own settings affect git; 2>&1 lets a failing
    // command's message show in the assertion.
    const std::string command = "cd " + quoted_for_shell(directory.string()) +
                                " && env GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 HOME=" +
                                quoted_for_shell(home.string()) + " git " + args + " 2>&1";
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    // pclose answers a wait status, not an exit code, so it is decoded the way waitpid's status
    // is.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The budgets.yaml files git lists, NUL-separated output split and filtered.
std::set<std::string> budgets_files_git_lists(const std::string& output) {
    // With -z, git prints names unquoted and ends each with NUL, so names such as "a b" or "#x"
    // come through as they are. The npos case covers a last name with no NUL after it. Only an
    // exact last component budgets.yaml is kept: "a/budgets.yaml\0a/Budgets.yaml\0" gives
    // {"a/budgets.yaml"}.
    std::set<std::string> files;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\0', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string path = output.substr(start, end - start);
        if (path == "budgets.yaml" || path.ends_with("/budgets.yaml")) {
            files.insert(path);
        }
        start = end + 1;
    }
    return files;
}

// Makes each found path relative to the searched directory so it compares with git's output, which
// is relative to the directory git runs in. On an error the set is empty and `error` holds the
// message.
std::set<std::string> budgets_files_search_finds(const fs::path& directory, std::string& error) {
    std::set<std::string> files;
    auto found = search_directory(directory);
    if (!found) {
        error = found.error();
        return files;
    }
    for (const fs::path& path : found->found) {
        files.insert(path.lexically_relative(directory).string());
    }
    return files;
}

// Every choice comes from one mt19937 seeded by the test, so a failing seed rebuilds the same
// tree. Changing the order of the draws changes the tree for every seed.
class RandomTree {
  public:
    explicit RandomTree(unsigned seed) : random_(seed) {}

    void build(const fs::path& root) {
        root_ = root;
        fill(root, 0);
    }

    std::string pattern_line() {
        static const std::vector<std::string> names = {
            "budgets.yaml", "*.yaml", "budgets.*", "b*",   "?",    "[ab]",      "[!a]*", "[^b]",
            "[[:alpha:]]",  "*",      "**",        "\\#x", "\\!y", "a",         "b",     "build",
            "gen",          ".hid",   "keep",      "x-1",  "B*",   "[a-c]uild", "*uild", "?en",
            "k*p"};
        static const std::vector<std::string> forms = {"N",
                                                       "N",
                                                       "N",
                                                       "/N",
                                                       "N/",
                                                       "/N/",
                                                       "N/M",
                                                       "**/N",
                                                       "N/**",
                                                       "N/**/M",
                                                       "/N/*/budgets.yaml",
                                                       "*/budgets.yaml",
                                                       "N/*",
                                                       "**/N/",
                                                       "N/M/",
                                                       "#N",
                                                       "",
                                                       "N/**/"};
        std::string line = pick(forms);
        std::string expanded;
        for (char c : line) {
            if (c == 'N' || c == 'M') {
                expanded += pick(names);
            } else {
                expanded += c;
            }
        }
        // The prefix and suffixes are added after expansion, so a line can be a bare "!", or carry
        // trailing spaces or a CR that the parser has to drop.
        if (chance(30)) {
            expanded = "!" + expanded;
        }
        if (chance(10)) {
            expanded += "  ";
        }
        if (chance(5)) {
            expanded += "\r";
        }
        return expanded;
    }

    bool chance(int percent) {
        // The draw is uniform over 0..99, so chance(30) is true for 30 of the 100 values.
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }

    template <typename T> const T& pick(const std::vector<T>& values) {
        // `values` must not be empty, since the upper bound is size() - 1.
        return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random_)];
    }

    // Every directory fill visited, root first; the test picks a subdirectory to search from it.
    std::vector<fs::path> directories;

  private:
    void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    std::string rules() {
        std::string text;
        const int lines = std::uniform_int_distribution<int>(1, 5)(random_);
        for (int i = 0; i < lines; ++i) {
            text += pattern_line() + "\n";
        }
        return text;
    }

    // Each directory may get a budgets.yaml, a near-miss Budgets.yaml and a .gitignore of one to
    // five rules. The root gets up to four children and deeper directories up to three, and
    // nothing is made below depth 4.
    void fill(const fs::path& directory, int depth) {
        directories.push_back(directory);
        if (chance(70)) {
            write(directory / "budgets.yaml", "");
        }
        if (chance(10)) {
            write(directory / "Budgets.yaml", "");
        }
        if (chance(40)) {
            write(directory / ".gitignore", rules());
        }
        if (depth == 4) {
            return;
        }
        static const std::vector<std::string> names = {"a",   "b",  "build", "gen", ".hid", "keep",
                                                       "x-1", "#x", "!y",    "out", "a b",  "B"};
        const int children = std::uniform_int_distribution<int>(0, depth == 0 ? 4 : 3)(random_);
        for (int i = 0; i < children; ++i) {
            const fs::path child = directory / pick(names);
            // The same name can be drawn twice for one parent; the repeat is skipped, so a
            // directory can end up with fewer children than drawn.
            if (fs::exists(child)) {
                continue;
            }
            fs::create_directory(child);
            fill(child, depth + 1);
        }
    }

    std::mt19937 random_;
    fs::path root_;
};

// Every file of the tree, with the contents of every rules file.
std::string describe_tree(const fs::path& root, const fs::path& exclude) {
    // Paths are sorted so the listing is the same for the same tree. Directories get a trailing
    // "/", and each .gitignore's lines are indented under it.
    std::ostringstream text;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == ".git") {
            continue;
        }
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        text << "  " << file.lexically_relative(root).string()
             << (fs::is_directory(file) ? "/" : "") << "\n";
        if (file.filename() == ".gitignore") {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                text << "      | " << line << "\n";
            }
        }
    }
    // When no exclude file was written, the stream fails to open and only the header is printed.
    std::ifstream in(exclude);
    text << "  info/exclude:\n";
    for (std::string line; std::getline(in, line);) {
        text << "      | " << line << "\n";
    }
    return text.str();
}

std::string joined(const std::set<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += "    " + path + "\n";
    }
    return text;
}

// Each parameter is a seed. scratch_ holds the work tree, any separate git directory, and serves
// as git's HOME.
class GitOracle : public ::testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tallyrig-oracle-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
};

TEST_P(GitOracle, SearchFindsWhatGitListsAsUntrackedAndNotIgnored) {
    const unsigned seed = GetParam();
    RandomTree tree(seed);
    const fs::path root = scratch_ / "repo";
    fs::create_directory(root);
    // Every fifth tree keeps its git directory elsewhere, behind a ".git" file.
    const bool separate = seed % 5 == 0;
    const fs::path git_directory = separate ? scratch_ / "gitdir" : root / ".git";
    // --template= starts the git directory with no template files, so info/exclude exists only
    // when the test writes it below.
    const std::string init_args = separate ? "init -q --template= --separate-git-dir " +
                                                 quoted_for_shell(git_directory.string()) + " ."
                                           : "init -q --template= .";
    const CommandResult init = run_git(root, scratch_, init_args);
    ASSERT_EQ(init.status, 0) << init.output;
    tree.build(root);
    // This draw and the patterns come from the same generator after the tree, so the whole layout
    // still depends only on the seed.
    if (tree.chance(50)) {
        fs::create_directories(git_directory / "info");
        std::ofstream(git_directory / "info" / "exclude") << tree.pattern_line() << "\n"
                                                          << tree.pattern_line() << "\n";
    }

    std::vector<fs::path> searched = {root};
    // Also a subdirectory, which may itself be ignored or lie in an ignored one:
    // git then lists nothing from it, and neither may the search.
    const fs::path sub = tree.pick(tree.directories);
    // When the pick is the root itself, only the root is searched.
    if (sub != root) {
        searched.push_back(sub);
    }

    for (const fs::path& directory : searched) {
        // Nothing is ever added to the index, so every file is untracked; --others
        // --exclude-standard therefore lists exactly the files that .gitignore files and
        // info/exclude leave in.
        const CommandResult listed =
            run_git(directory, scratch_, "ls-files -z --others --exclude-standard");
        ASSERT_EQ(listed.status, 0) << listed.output;
        const std::set<std::string> expected = budgets_files_git_lists(listed.output);
        std::string error;
        const std::set<std::string> actual = budgets_files_search_finds(directory, error);
        // A search error fails the test, and the empty result is then compared as well.
        EXPECT_EQ(error, "");
        EXPECT_EQ(actual, expected)
            << "seed " << seed << ", searched " << directory.lexically_relative(scratch_).string()
            << "\n  git lists:\n"
            << joined(expected) << "  the search found:\n"
            << joined(actual) << "tree:\n"
            << describe_tree(root, git_directory / "info" / "exclude");
    }
}

// Range excludes its end, so seeds 1 through 100 run.
INSTANTIATE_TEST_SUITE_P(FixedSeeds, GitOracle, ::testing::Range(1u, 101u));

} // namespace
} // namespace tallyrig
