// load_files and discovery of named files: dedupe by canonical path, the
// absolute directory, cross-file ids after every per-file line, and the
// Unresolved errors of paths that lead nowhere.
#include "core/discover/discovery.hpp"
#include "core/load/loaded_file.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

// Builds a file with one valid elapsed budget per id, in the given order. Only the first budget's
// unit can be set, so passing "ms" breaks the rule that an elapsed budget's unit is seconds for
// budgets[0] alone.
std::string budgets_text(std::initializer_list<const char*> ids,
                         const char* first_unit = "seconds") {
    std::string text = "schema_version: 1\nbudgets:\n";
    bool first = true;
    for (const char* id : ids) {
        text += std::string("  - id: ") + id +
                "\n    measure: elapsed\n    command: [make]\n    unit: " +
                (first ? first_unit : "seconds") + "\n    direction: max\n    threshold: 1\n";
        first = false;
    }
    return text;
}

// Runs each test in a fresh directory of its own, made the current directory.
class LoadFixture : public ::testing::Test {
  protected:
    // Naming the directory after the test keeps tests apart. Anything a previous run left there is
    // removed first. Making it the current directory lets the relative paths in each test resolve
    // inside it.
    void SetUp() override {
        previous_ = fs::current_path();
        root_ = fs::path(::testing::TempDir()) /
                ("load_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::current_path(root_);
    }
    // The working directory is restored before the tree is removed, so the process is never left
    // in a deleted directory.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }
    static void write(const fs::path& path, const std::string& text) {
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path());
        }
        std::ofstream(path) << text;
    }
    // std::get throws if the error is not a Problems, which fails the test instead of reading the
    // wrong alternative.
    static std::vector<std::string> problem_lines(const LoadError& error) {
        return std::get<Problems>(error).lines;
    }

    fs::path previous_;
    fs::path root_;
};

TEST_F(LoadFixture, EveryProblemOfEveryFileThenCrossFileIds) {
    write("a.yaml", budgets_text({"shared", "only-a"}));
    write("b.yaml", budgets_text({"Bad", "shared"}, "ms"));
    write("c.yaml", budgets_text({"shared", "only-a"}));
    write("broken.yaml", "schema_version: 1\n");
    const std::vector<DiscoveredFile> found = {{"a.yaml", "a.yaml"},
                                               {"b.yaml", "b.yaml"},
                                               {"broken.yaml", "broken.yaml"},
                                               {"c.yaml", "c.yaml"}};
    const auto loaded = load_files(found);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(problem_lines(loaded.error()),
              (std::vector<std::string>{
                  "b.yaml: budgets[0].id: \"Bad\" does not match ^[a-z][a-z0-9-]*$",
                  "b.yaml: budgets[0].unit: an elapsed budget measures wall-clock seconds, so its "
                  "unit must be \"seconds\", not \"ms\"",
                  "broken.yaml: missing field `budgets`",
                  "c.yaml: budgets[0].id: \"shared\" is already registered by a.yaml; ids are "
                  "unique across every file one discovery finds",
                  "c.yaml: budgets[1].id: \"only-a\" is already registered by a.yaml; ids are "
                  "unique across every file one discovery finds",
              }));
    // The joined text ends with a "next:" hint worded in the plural because several lines came
    // before it; compare the singular in LoadErrorText.Forms.
    EXPECT_EQ(
        load_error_text(loaded.error()).substr(load_error_text(loaded.error()).rfind('\n') + 1),
        "next: fix the problems above, then re-run; nothing was measured");
}

// The four paths name one file: plainly, with "./", through a symlink, and absolutely. Since they
// share a canonical path, the file is loaded once under the first name given.
TEST_F(LoadFixture, SameFileNamedTwiceLoadsOnceUnderItsFirstName) {
    write("budgets.yaml", budgets_text({"one"}));
    fs::create_symlink("budgets.yaml", "link.yaml");
    const std::vector<fs::path> paths = {"budgets.yaml", "./budgets.yaml", "link.yaml",
                                         root_ / "budgets.yaml"};
    const auto loaded = load(paths, false);
    ASSERT_TRUE(loaded.has_value()) << load_error_text(loaded.error());
    ASSERT_EQ(loaded->files.size(), 1u);
    EXPECT_EQ(loaded->files[0].display, "budgets.yaml");
    // dir holds the file's absolute directory, which here is the fixture root made current in
    // SetUp.
    EXPECT_EQ(loaded->files[0].dir, fs::current_path());
}

// Files are told apart by canonical path, not by inode: a hard link is a
// second file (here registering the same id again), while a symbolic link to
// it, however reached, is the first one again.
TEST_F(LoadFixture, AHardLinkIsASecondFile) {
    write("budgets.yaml", budgets_text({"one"}));
    fs::create_hard_link("budgets.yaml", "hard.yaml");
    fs::create_symlink("hard.yaml", "link.yaml");
    const std::vector<fs::path> paths = {"budgets.yaml", "hard.yaml", "link.yaml",
                                         root_ / "hard.yaml"};
    // budgets.yaml and hard.yaml both register "one", so loading fails. link.yaml and the absolute
    // hard.yaml resolve to hard.yaml and are dropped, so the error names hard.yaml and never
    // link.yaml.
    const auto loaded = load(paths, false);
    ASSERT_FALSE(loaded.has_value());
    const std::string text = load_error_text(loaded.error());
    EXPECT_NE(text.find("hard.yaml"), std::string::npos) << text;
    EXPECT_EQ(text.find("link.yaml"), std::string::npos) << text;
}

// Symlinks are not resolved. "." segments are dropped, but "sub/../sub" keeps its ".." as written.
TEST_F(LoadFixture, DirectoryIsLexicallyAbsolute) {
    write("sub/inner/budgets.yaml", budgets_text({"one"}));
    const auto cwd = fs::current_path();
    EXPECT_EQ(absolute_directory_of("budgets.yaml"), cwd);
    EXPECT_EQ(absolute_directory_of("./sub/./inner/budgets.yaml"), cwd / "sub" / "inner");
    EXPECT_EQ(absolute_directory_of("sub/../sub/budgets.yaml"), cwd / "sub" / ".." / "sub");
    EXPECT_EQ(absolute_directory_of("/etc/budgets.yaml"), fs::path("/etc"));
}

TEST_F(LoadFixture, DefaultPathAndUnresolvedPaths) {
    auto missing = discover({}, false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(load_error_text(missing.error()),
              "budgets.yaml: no such file or directory\nnext: name an existing budgets.yaml, or a "
              "directory together with --recursive");

    write("budgets.yaml", budgets_text({"one"}));
    write("other.yaml", budgets_text({"two"}));
    fs::create_directory("dir");
    auto found = discover({}, false);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->files.size(), 1u);
    EXPECT_EQ(found->files[0].display, "budgets.yaml");

    // Paths are checked in the order given, and the first that leads nowhere decides the error.
    // Here "dir" comes before gone.yaml, so the directory is reported. The next case swaps them
    // and the missing file is reported.
    const std::vector<fs::path> with_dir = {"other.yaml", "dir", "gone.yaml"};
    EXPECT_EQ(load_error_text(discover(with_dir, false).error()),
              "dir is a directory\nnext: pass --recursive to search it for budgets.yaml files, or "
              "name a file");
    const std::vector<fs::path> with_missing = {"other.yaml", "gone.yaml", "dir"};
    EXPECT_EQ(std::get<Unresolved>(discover(with_missing, false).error()).message,
              "gone.yaml: no such file or directory");
    // \xE9 is not valid UTF-8. The message shows it as the replacement character U+FFFD, whose
    // UTF-8 bytes are EF BF BD.
    const std::vector<fs::path> not_utf8 = {"caf\xE9.yaml"};
    EXPECT_EQ(std::get<Unresolved>(discover(not_utf8, false).error()).message,
              "caf\xEF\xBF\xBD.yaml: no such file or directory");
}

// An empty discovery is not an error; it loads to an empty result.
TEST_F(LoadFixture, EmptyDiscoveryLoadsNothing) {
    const auto loaded = load_files(std::vector<DiscoveredFile>{});
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
}

// A Problems error joins its lines and adds the fixed hint in the singular for one line. An
// Unresolved error puts its own next step after "next: ".
TEST(LoadErrorText, Forms) {
    EXPECT_EQ(load_error_text(Problems{{"a: x"}}),
              "a: x\nnext: fix the problem above, then re-run; nothing was measured");
    EXPECT_EQ(load_error_text(Unresolved{"no budget has the id x", "run it"}),
              "no budget has the id x\nnext: run it");
}

} // namespace
} // namespace tallyrig
