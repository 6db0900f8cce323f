// The search on real trees: what is collected and what is not, the order,
// the ignore rules as the walk applies them (directories not entered, files
// above the searched directory), trees that are deep or loop, and the error
// that ends a search. Also the display form of a found file.
#include "core/discover/directory_search.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

class DirectorySearch : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tallyrig-search-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path write(const std::string& relative, const std::string& text = "") {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    // The files found under `relative`, as paths relative to it.
    std::vector<std::string> found(const std::string& relative = "") {
        const fs::path directory = relative.empty() ? root_ : root_ / relative;
        auto result = search_directory(directory);
        EXPECT_TRUE(result.has_value()) << result.error();
        std::vector<std::string> paths;
        for (const fs::path& path : result.value_or(SearchedFiles{}).found) {
            paths.push_back(path.lexically_relative(directory).string());
        }
        return paths;
    }

    fs::path root_;
};

using Paths = std::vector<std::string>;

TEST_F(DirectorySearch, CollectsRegularBudgetsFilesInComponentOrder) {
    for (const char* file :
         {"zoo/budgets.yaml", "budgets.yaml", "app/budgets.yaml", "a-b/budgets.yaml",
          "a/budgets.yaml", "a/b/budgets.yaml", ".config/budgets.yaml", "A/budgets.yaml"}) {
        write(file);
    }
    // "a" sorts before "a-b" component by component, though "-" < "/" as bytes.
    EXPECT_EQ(found(),
              (Paths{".config/budgets.yaml", "A/budgets.yaml", "a/b/budgets.yaml", "a/budgets.yaml",
                     "a-b/budgets.yaml", "app/budgets.yaml", "budgets.yaml", "zoo/budgets.yaml"}));
}

TEST_F(DirectorySearch, SkipsWhatIsNotARegularBudgetsFile) {
    write("keep/budgets.yaml");
    write("other/Budgets.yaml");
    write("other/budgets.yml");
    write(".git/budgets.yaml");            // a directory named .git
    write("sub/.git/x/budgets.yaml");      // deeper too
    write("dir/budgets.yaml/placeholder"); // a directory named budgets.yaml
    fs::create_symlink("../keep/budgets.yaml", root_ / "other" / "budgets.yaml");
    fs::create_directory_symlink(root_ / "keep", root_ / "linked");
    ASSERT_EQ(::mkfifo((root_ / "sub" / "budgets.yaml").c_str(), 0644), 0);
    EXPECT_EQ(found(), (Paths{"keep/budgets.yaml"}));
}

// A file named budgets.yaml but for case or the ".yml" extension is never
// loaded; it is collected apart, in the same order and under the same ignore
// rules, so the user can be told it was passed over.
TEST_F(DirectorySearch, NearMissNamesAreCollectedApartAndNeverFound) {
    for (const char* file : {"a/budgets.yml", "b/Budgets.yaml", "c/BUDGETS.YML", "c/budgets.YAML",
                             "d/budgets.yaml", "d/budgets.yml", "ignored/budgets.yml",
                             "e/budgets.yaml.orig", "e/my-budgets.yml", "e/budget.yaml"}) {
        write(file);
    }
    write(".gitignore", "ignored/\n");
    fs::create_directory(root_ / "f");
    fs::create_directory(root_ / "f" / "budgets.yml"); // a directory, not a file
    fs::create_symlink("../a/budgets.yml", root_ / "f" / "Budgets.yml");
    auto result = search_directory(root_);
    ASSERT_TRUE(result.has_value()) << result.error();
    Paths found;
    for (const fs::path& path : result->found) {
        found.push_back(path.lexically_relative(root_).string());
    }
    Paths near_misses;
    for (const fs::path& path : result->near_misses) {
        near_misses.push_back(path.lexically_relative(root_).string());
    }
    EXPECT_EQ(found, (Paths{"d/budgets.yaml"}));
    EXPECT_EQ(near_misses, (Paths{"a/budgets.yml", "b/Budgets.yaml", "c/BUDGETS.YML",
                                  "c/budgets.YAML", "d/budgets.yml"}));
}

TEST(NearMissName, OnlyCaseAndTheYmlExtensionMakeANearMiss) {
    for (const char* name :
         {"budgets.yml", "Budgets.yaml", "BUDGETS.YML", "budgets.YAML", "bUdGeTs.YmL"}) {
        EXPECT_TRUE(is_near_miss_name(name)) << name;
    }
    for (const char* name : {"budgets.yaml", "budget.yaml", "budgets.yaml.bak", "budgets.json",
                             "budgets.ymll", "budgets", ".budgets.yml", "budgets yml", ""}) {
        EXPECT_FALSE(is_near_miss_name(name)) << name;
    }
}

TEST_F(DirectorySearch, SymbolicLinkLoopsAreNotFollowed) {
    write("a/budgets.yaml");
    fs::create_directory_symlink("..", root_ / "a" / "up");
    fs::create_directory_symlink(".", root_ / "a" / "self");
    fs::create_symlink("loop2", root_ / "loop1");
    fs::create_symlink("loop1", root_ / "loop2");
    EXPECT_EQ(found(), (Paths{"a/budgets.yaml"}));
}

TEST_F(DirectorySearch, SearchingThroughASymbolicLinkToADirectoryWorks) {
    write("real/budgets.yaml");
    fs::create_directory_symlink(root_ / "real", root_ / "alias");
    EXPECT_EQ(found("alias"), (Paths{"budgets.yaml"}));
}

TEST_F(DirectorySearch, IgnoredDirectoriesAreNotEnteredSoNegationCannotReachInside) {
    write(".gitignore", "build/\n!build/keep/budgets.yaml\ngen/**\n!gen/budgets.yaml\n"
                        "out/*\n!out/keep/\n");
    for (const char* file :
         {"build/keep/budgets.yaml", "gen/budgets.yaml", "gen/sub/budgets.yaml", "out/budgets.yaml",
          "out/drop/budgets.yaml", "out/keep/budgets.yaml"}) {
        write(file);
    }
    EXPECT_EQ(found(), (Paths{"gen/budgets.yaml", "out/keep/budgets.yaml"}));
}

TEST_F(DirectorySearch, DeeperGitignoreOverridesAndIgnoredGitignoreIsStillRead) {
    write(".gitignore", "budgets.yaml\n.gitignore\n");
    write("re/.gitignore", "!budgets.yaml\n");
    write("re/budgets.yaml");
    write("re/deeper/budgets.yaml");
    write("plain/budgets.yaml");
    EXPECT_EQ(found(), (Paths{"re/budgets.yaml", "re/deeper/budgets.yaml"}));
}

TEST_F(DirectorySearch, AGitignoreThatIsASymbolicLinkIsNotRead) {
    write("rules", "budgets.yaml\n");
    fs::create_symlink("rules", root_ / ".gitignore");
    write("budgets.yaml");
    EXPECT_EQ(found(), (Paths{"budgets.yaml"}));
}

TEST_F(DirectorySearch, RulesApplyWithoutARepositoryFromTheSearchedDirectoryDown) {
    // No repository encloses root_: its own .gitignore is not read when a
    // directory below it is searched, and a plain ".git" directory does not
    // make one.
    write(".gitignore", "budgets.yaml\n");
    write(".git/placeholder");
    write("sub/budgets.yaml");
    write("sub/skip/budgets.yaml");
    write("sub/.gitignore", "skip/\n");
    EXPECT_EQ(found("sub"), (Paths{"budgets.yaml"}));
    EXPECT_EQ(found(), Paths{});
}

// A repository's skeleton: enough for it to count as one.
void make_git_directory(const fs::path& git_directory) {
    fs::create_directories(git_directory / "objects");
    fs::create_directories(git_directory / "refs");
    fs::create_directories(git_directory / "info");
    std::ofstream(git_directory / "HEAD") << "ref: refs/heads/main\n";
}

TEST_F(DirectorySearch, InsideARepositoryRulesAboveAndInfoExcludeApply) {
    make_git_directory(root_ / ".git");
    std::ofstream(root_ / ".git" / "info" / "exclude") << "excluded/\nbudgets.yaml\n";
    write(".gitignore", "/one/two/dropped/\n");
    write("one/.gitignore", "!budgets.yaml\n");
    write("one/two/budgets.yaml");
    write("one/two/dropped/budgets.yaml");
    write("one/two/excluded/budgets.yaml");
    write("elsewhere/budgets.yaml");
    EXPECT_EQ(found("one/two"), (Paths{"budgets.yaml"}));
    EXPECT_EQ(found(), (Paths{"one/two/budgets.yaml"}));
}

TEST_F(DirectorySearch, AGitFileNamingTheGitDirectoryMakesARepository) {
    make_git_directory(root_ / "elsewhere.git");
    std::ofstream(root_ / "elsewhere.git" / "info" / "exclude") << "secret/\n";
    write("work/.git", "gitdir: ../elsewhere.git\n");
    write("work/secret/budgets.yaml");
    write("work/open/budgets.yaml");
    EXPECT_EQ(found("work/open"), (Paths{"budgets.yaml"}));
    EXPECT_EQ(found("work"), (Paths{"open/budgets.yaml"}));
}

// Makes `levels` nested directories named "d" below `top` and, every
// `spacing` levels, a directory "e" beside one, holding a budgets.yaml; by
// descriptors: the paths are longer than the system accepts in one piece.
void make_deep_tree(const fs::path& top, int levels, int spacing) {
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int i = 0; i < levels; ++i) {
        if (i % spacing == spacing - 1) {
            ASSERT_EQ(::mkdirat(at, "e", 0755), 0);
            const int leaf = ::openat(at, "e", O_RDONLY | O_DIRECTORY);
            const int file = ::openat(leaf, "budgets.yaml", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ::close(file);
            ::close(leaf);
        }
        ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
        const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        ASSERT_GE(at, 0);
    }
    ::close(at);
}

// Runs `body` in a child process and answers its exit status (or -1).
template <typename Body> int in_child(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(DirectorySearch, ATreeFiveThousandLevelsDeepIsWalkedWithFewDescriptors) {
    constexpr int levels = 5000;
    constexpr int spacing = 250;
    make_deep_tree(root_, levels, spacing);
    // With far fewer descriptors than levels, a walk holding one per level
    // fails; the siblings "e" are left to visit after the deep part, so the
    // walk must come back up through directories it closed.
    const int status = in_child([&] {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 10;
        }
        auto result = search_directory(root_);
        if (!result) {
            return 11;
        }
        if (result->found.size() != static_cast<std::size_t>(levels / spacing)) {
            return 12;
        }
        // Sorted: "d/..." before "e/budgets.yaml", so the deepest comes first.
        const fs::path deepest = result->found.front().lexically_relative(root_);
        return std::distance(deepest.begin(), deepest.end()) == levels + 1 ? 0 : 13;
    });
    EXPECT_EQ(status, 0) << "10: setrlimit, 11: error, 12: count, 13: order";
}

// Runs the search in a child without root's power to read anything, and
// answers the error it reported ("" when it succeeded).
std::string error_of_unprivileged_search(const fs::path& directory) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return "pipe failed";
    }
    const int status = in_child([&] {
        ::close(pipe_ends[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 20;
        }
        auto result = search_directory(directory);
        const std::string text = result ? "" : result.error();
        return ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? 0
                   : 21;
    });
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    ssize_t count = 0;
    while ((count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    return status == 0 ? text : "child failed with " + std::to_string(status);
}

TEST_F(DirectorySearch, AnUnreadableDirectoryEndsTheSearchNamingIt) {
    write("a/budgets.yaml");
    write("sub/locked/budgets.yaml");
    write("z/budgets.yaml");
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root_ / "sub" / "locked", fs::perms::none);
    const std::string error = error_of_unprivileged_search(root_);
    fs::permissions(root_ / "sub" / "locked", fs::perms::owner_all);
    EXPECT_EQ(error, "cannot open " + (root_ / "sub" / "locked").string() +
                         ": Permission denied (os error 13)");
}

TEST_F(DirectorySearch, AMissingDirectoryIsAnError) {
    auto result = search_directory(root_ / "missing");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cannot open " + (root_ / "missing").string() +
                                  ": No such file or directory (os error 2)");
}

TEST(DisplayForFound, IsRelativeToTheSearchedDirectoryAsGiven) {
    struct Case {
        const char* directory;
        const char* found;
        const char* display;
    };
    const Case cases[] = {
        {".", "./budgets.yaml", "budgets.yaml"},
        {".", "./sub/budgets.yaml", "sub/budgets.yaml"},
        {"./", "./sub/budgets.yaml", "sub/budgets.yaml"},
        {"./.", "././sub//budgets.yaml", "sub/budgets.yaml"},
        {"proj", "proj/sub/budgets.yaml", "proj/sub/budgets.yaml"},
        {"proj/", "proj/sub/budgets.yaml", "proj/sub/budgets.yaml"},
        {"proj//", "proj//sub//budgets.yaml", "proj/sub/budgets.yaml"},
        {"./proj", "./proj/budgets.yaml", "./proj/budgets.yaml"},
        {"../up", "../up/budgets.yaml", "../up/budgets.yaml"},
        {"/", "/sub/budgets.yaml", "/sub/budgets.yaml"},
        {"/srv/x/", "/srv/x/a/budgets.yaml", "/srv/x/a/budgets.yaml"},
        {"d\xff", "d\xff/\xfe/budgets.yaml", "d\xEF\xBF\xBD/\xEF\xBF\xBD/budgets.yaml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_for_found(c.directory, c.found), c.display)
            << c.directory << " + " << c.found;
    }
}

} // namespace
} // namespace tallyrig
