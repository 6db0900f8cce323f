// The result-file protocol: creation, every message in its order with the
// hint only where it belongs, and the file removed on every path.
#include "core/measure/result_file.hpp"
#include "core/measure/temporary_result_file.hpp"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// This hint ends the messages about an empty, non-object, value-less or malformed result file. It
// is not added to type problems such as a string value.
const std::string hint =
    "write one JSON object such as {\"value\": 12.5} to the file TALLYRIG_RESULT names";

// Each name maps to one directory that is emptied on every call, so repeated calls with the same
// name start clean.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("result_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::expected<ReportedResult, std::string>
read_text(const std::string& text, std::map<std::string, std::string> declared = {}) {
    // The text is written in binary mode, so NUL bytes and other raw bytes reach the reader
    // exactly as given.
    const fs::path path = scratch("read") / "result.json";
    std::ofstream(path, std::ios::binary) << text;
    return read_result_file(path, declared);
}

TEST(ResultFile, ValidFiles) {
    const auto example = read_text("{\"value\": 12.5}");
    ASSERT_TRUE(example.has_value()) << example.error();
    EXPECT_EQ(example->value, 12.5);
    EXPECT_FALSE(example->detail.has_value());
    EXPECT_TRUE(example->conditions.empty());

    const auto full = read_text(" {\"value\": 3, \"detail\": \"3 warnings\", \"conditions\": "
                                "{\"compiler\": \"gcc-13\"}}\n");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->value, 3.0);
    EXPECT_EQ(full->detail, "3 warnings");
    EXPECT_EQ(full->conditions, (std::map<std::string, std::string>{{"compiler", "gcc-13"}}));

    // A null detail counts as no detail, not as a type problem.
    EXPECT_FALSE(read_text("{\"value\": 1, \"detail\": null}")->detail.has_value());
    EXPECT_EQ(read_text("{\"value\": 18446744073709551615}")->value, 18446744073709551615.0);
    EXPECT_EQ(read_text("{\"value\": -9223372036854775808}")->value, -9223372036854775808.0);
    // -0.0 compares equal to 0.0, so this only checks that negative zero is read as a number.
    EXPECT_EQ(read_text("{\"value\": -0.0}")->value, 0.0);
}

TEST(ResultFile, ProblemsInOrder) {
    const std::map<std::string, std::string> declared = {{"compiler", "gcc"}};
    // The detail string holds 40 copies of an escaped quote followed by 1e999. The reader must
    // treat all of that as string text and find the real value key after it.
    std::string escaped_copies_of_1e999 = "{\"detail\": \"";
    for (int i = 0; i < 40; ++i) {
        escaped_copies_of_1e999 += "\\\" 1e999 ";
    }
    escaped_copies_of_1e999 += "\", ";
    const struct {
        const char* name;
        std::string text;
        std::string problem;
    } cases[] = {
        {"empty", "", "the command left its result file empty; " + hint},
        {"white space", " \n\t\r\n", "the command left its result file empty; " + hint},
        {"array", "[1]", "the result file holds an array rather than a JSON object; " + hint},
        {"number", "12", "the result file holds a number rather than a JSON object; " + hint},
        {"null", "null", "the result file holds null rather than a JSON object; " + hint},
        {"unknown keys in byte order", "{\"value\": 1, \"note\": 1, \"extra\": 2}",
         "the result file has an unknown key \"extra\"; it may hold only value, detail and "
         "conditions"},
        {"no value", "{\"detail\": \"x\"}", "the result file has no \"value\"; " + hint},
        {"string value", "{\"value\": \"12\"}",
         "the result's \"value\" is a string rather than a number"},
        {"bool value", "{\"value\": true}",
         "the result's \"value\" is a boolean rather than a number"},
        {"detail not a string", "{\"value\": 1, \"detail\": 5}",
         "the result's \"detail\" is a number rather than a string"},
        {"conditions null", "{\"value\": 1, \"conditions\": null}",
         "the result's \"conditions\" is null rather than an object of names to strings"},
        {"condition pattern", "{\"value\": 1, \"conditions\": {\"Build\": \"x\"}}",
         "the result returns a condition named \"Build\", which does not match ^[a-z][a-z0-9_]*$"},
        {"host value", "{\"value\": 1, \"conditions\": {\"cpus\": \"x\"}}",
         "the result returns a condition named \"cpus\", which collides with the host value every "
         "result records"},
        {"declared", "{\"value\": 1, \"conditions\": {\"compiler\": \"x\"}}",
         "the result returns a condition named \"compiler\", which collides with a condition the "
         "budgets file declares"},
        {"condition value", "{\"value\": 1, \"conditions\": {\"count\": 5}}",
         "the result's condition \"count\" is a number rather than a string"},
        {"first condition in byte order",
         "{\"value\": 1, \"conditions\": {\"zz\": 1, \"aa\": \"ok\", \"Ab\": \"x\"}}",
         "the result returns a condition named \"Ab\", which does not match ^[a-z][a-z0-9_]*$"},
        {"not finite", "{\"value\": 1e999}", "the result's \"value\" inf is not a finite number"},
        // The same number inside a string, after escaped quotes, is text, not the value.
        {"not finite after strings holding it", escaped_copies_of_1e999 + "\"value\": 1e999}",
         "the result's \"value\" inf is not a finite number"},
    };
    for (const auto& c : cases) {
        const auto result = read_text(c.text, declared);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.problem) << c.name;
    }
}

TEST(ResultFile, InvalidJsonNamesThePositionAndHints) {
    // Trailing text, a missing value, an unclosed object and nesting 128 deep all give a JSON
    // error with a position and the hint.
    const std::vector<std::string> texts = {"{\"value\": 1} trailing", "{\"value\": }",
                                            "{\"value\": 1",
                                            std::string(128, '[') + std::string(128, ']')};
    for (const std::string& text : texts) {
        const auto result = read_text(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_TRUE(result.error().starts_with("the result file is not valid JSON ("))
            << result.error();
        EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos) << result.error();
        EXPECT_TRUE(result.error().ends_with("); " + hint)) << result.error();
    }
    // The first mistake is the one named, even when the text nests too deep
    // further on; a byte order mark is no part of JSON.
    const struct {
        std::string text;
        std::string description;
    } first_mistakes[] = {
        {std::string(128, '[') + std::string(128, ']'),
         "arrays and objects nested deeper than 127 levels at line 1 column 128"},
        {"x" + std::string(128, '['),
         "syntax error while parsing value - invalid literal; last read: 'x' at line 1 column 1"},
        {"{\"value\": 1} " + std::string(128, '['),
         "syntax error while parsing value - unexpected '['; expected end of input at line 1 "
         "column 14"},
        {"\xEF\xBB\xBF{\"value\": 1}", "a byte order mark is not JSON at line 1 column 1"},
        // A number too large for a double before the mistake leaves its column as written.
        {"{\"value\": 1e999, }",
         "syntax error while parsing object key - unexpected '}'; expected string literal at line "
         "1 column 18"},
        // A NUL byte does not end the text: whatever follows it is no part of JSON.
        {"{\"value\": 1}\0"s, "a NUL byte is not JSON at line 1 column 13"},
        {"{\"value\": 1}\0junk"s, "a NUL byte is not JSON at line 1 column 13"},
        {"{\"value\": 1}\0{\"value\": 2}"s, "a NUL byte is not JSON at line 1 column 13"},
        {"{\"value\": 1\0}"s, "a NUL byte is not JSON at line 1 column 12"},
        {"\n\0{\"value\": 1}"s, "a NUL byte is not JSON at line 2 column 1"},
        {"{\"value\": 1}\0"s + std::string(128, '['), "a NUL byte is not JSON at line 1 column 13"},
        {std::string(128, '[') + "\0"s,
         "arrays and objects nested deeper than 127 levels at line 1 column 128"},
        {"{\"value\": x}\0"s,
         "syntax error while parsing value - invalid literal; last read: '\"value\": x' at line 1 "
         "column 11"},
        {"{\"value\": 1, \"detail\": \"a\0b\"}"s,
         "syntax error while parsing value - invalid string: control character U+0000 (NUL) must "
         "be escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 26"},
    };
    for (const auto& c : first_mistakes) {
        const auto result = read_text(c.text);
        EXPECT_EQ(result ? "accepted" : result.error(),
                  "the result file is not valid JSON (" + c.description + "); " + hint);
    }
    // 127 levels are allowed; the value check then fails on its own terms.
    const auto deepest =
        read_text("{\"value\": " + std::string(126, '[') + std::string(126, ']') + "}");
    EXPECT_EQ(deepest.error(), "the result's \"value\" is an array rather than a number");
}

// The parser quotes the bytes it read up to the one it stopped at; when that
// byte begins a character of several bytes, the character is quoted whole.
TEST(ResultFile, QuotesTheCharacterWhereParsingStoppedWhole) {
    // Each case stops at a character several bytes long, such as curly quotes, the euro sign, a
    // no-break space or an emoji. The quote must include all of its bytes.
    const struct {
        std::string text;
        std::string description;
    } cases[] = {
        {"{\"value\": \u201C1\u201D}",
         "syntax error while parsing value - invalid literal; last read: '\"value\": \u201C' at "
         "line 1 column 11"},
        {"{\"value\": \u20AC1}",
         "syntax error while parsing value - invalid literal; last read: '\"value\": \u20AC' at "
         "line 1 column 11"},
        {"\u00A0{\"value\": 1}",
         "syntax error while parsing value - invalid literal; last read: '\u00A0' at line 1 "
         "column 1"},
        {"{\"value\": tr\U0001F600}",
         "syntax error while parsing value - invalid literal; last read: '\"value\": "
         "tr\U0001F600' at line 1 column 13"},
        {"{\"value\": 1.\u20AC}",
         "syntax error while parsing value - invalid number; expected digit after '.'; last "
         "read: '1.\u20AC' at line 1 column 13"},
        {"{\u201Cvalue\u201D: 1}",
         "syntax error while parsing object key - invalid literal; last read: '{\u201C'; expected "
         "string literal at line 1 column 2"},
    };
    for (const auto& c : cases) {
        const auto result = read_text(c.text);
        EXPECT_EQ(result ? "accepted" : result.error(),
                  "the result file is not valid JSON (" + c.description + "); " + hint);
    }
}

// Opening a named pipe for reading waits for a writer. Should the reader ever
// open one, this plays the writer after a grace, so the test fails, not hangs.
class FifoWriterOfLastResort {
  public:
    // The thread waits with a predicate that is never true, so only a stop request or the
    // 30-second timeout ends the wait. `mutex_` and `woken_` are declared before `thread_`, so
    // they exist before the thread starts and outlive its join in the jthread destructor.
    explicit FifoWriterOfLastResort(fs::path fifo)
        : thread_([this, fifo = std::move(fifo)](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // On a stop request the wait also returns false. The stop check tells that apart
              // from a timeout, so a reader that returned in time leads to no open.
              if (!woken_.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; }) &&
                  !stop.stop_requested()) {
                  // With O_NONBLOCK, opening a fifo for writing with no reader fails instead of
                  // blocking. If a reader is waiting, the open succeeds and the close at once
                  // gives it end of file.
                  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                  }
              }
          }) {}

  private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    std::jthread thread_;
};

// The first block device under /dev, if the machine shows any.
std::optional<fs::path> some_block_device() {
    std::error_code error;
    // The error_code overloads turn a missing or unreadable /dev, or an entry that cannot be
    // checked, into no device instead of an exception.
    for (const auto& entry : fs::directory_iterator("/dev", error)) {
        if (entry.is_block_file(error)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

TEST(ResultFile, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    const fs::path dir = scratch("not_regular");
    const std::string cannot_read = "cannot read the result file TALLYRIG_RESULT names: ";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a named pipe, not a regular file"},
        {"socket",
         [](const fs::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The address is zeroed, and a path shorter than `sun_path` keeps a terminating NUL
             // after the copy.
             ASSERT_LT(p.native().size(), sizeof address.sun_path);
             p.native().copy(address.sun_path, p.native().size());
             // Binding creates the socket file at the path. Closing the descriptor leaves that
             // file in place for the reader to find.
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "it is a socket, not a regular file"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); },
         "it is a directory, not a regular file"},
        // Links are followed: it is what they name that counts.
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "it is a character device, not a regular file"},
        {"link to a fifo",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo((dir / "linked-fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "linked-fifo", p);
         },
         "it is a named pipe, not a regular file"},
        {"link to a link loop", [](const fs::path& p) { fs::create_symlink(p, p); },
         "Too many levels of symbolic links (os error 40)"},
    };
    // The block-device case is added only when /dev shows one.
    if (const auto device = some_block_device()) {
        cases.push_back({"link to a block device",
                         [device](const fs::path& p) { fs::create_symlink(*device, p); },
                         "it is a block device, not a regular file"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "result.json";
        // Both the link target and the result path are cleared, so one case's fifo or link cannot
        // affect the next.
        fs::remove_all(dir / "linked-fifo");
        fs::remove_all(path);
        c.make(path);
        // The last-resort writer opens the fifo itself, which is the link target when one was
        // made. A reader that opened the fifo is released rather than hanging.
        FifoWriterOfLastResort writer(fs::exists(dir / "linked-fifo") ? dir / "linked-fifo" : path);
        const auto result = read_result_file(path, {});
        EXPECT_EQ(result ? "accepted" : result.error(), cannot_read + c.reason);
    }
}

TEST(ResultFile, ReadsTheRegularFileALinkNames) {
    const fs::path dir = scratch("link");
    std::ofstream(dir / "written.json", std::ios::binary) << "{\"value\": 7}";
    fs::create_symlink(dir / "written.json", dir / "result.json");
    // The link is followed, and the regular file it names is read.
    const auto result = read_result_file(dir / "result.json", {});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->value, 7.0);
}

TEST(ResultFile, CannotRead) {
    const fs::path dir = scratch("unreadable");
    // A missing file gives the system error with its number.
    EXPECT_EQ(read_result_file(dir / "gone.json", {}).error(),
              "cannot read the result file TALLYRIG_RESULT names: No such file or directory (os "
              "error 2)");
    // The 0xFF byte inside the detail is refused as unreadable, before any JSON parsing.
    std::ofstream(dir / "bad.json", std::ios::binary) << "{\"value\": 1, \"detail\": \"\xFF\"}";
    EXPECT_EQ(read_result_file(dir / "bad.json", {}).error(),
              "cannot read the result file TALLYRIG_RESULT names: stream did not contain valid "
              "UTF-8");
}

TEST(ResultFile, CreatedPrivateInTmpdirAndRemoved) {
    const fs::path dir = scratch("create");
    // The previous TMPDIR is saved so it can be restored at the end.
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", dir.c_str(), 1);
    fs::path path;
    {
        // The file lives only inside this block. Leaving the block must delete it, as the check
        // after the block shows.
        auto file = TemporaryResultFile::create();
        ASSERT_TRUE(file.has_value()) << file.error();
        path = file->path();
        EXPECT_EQ(path.parent_path(), dir);
        const std::string name = path.filename().native();
        EXPECT_TRUE(name.starts_with("tallyrig-result-") && name.ends_with(".json")) << name;
        // The name has the length of the template, so exactly six characters fill the placeholder.
        EXPECT_EQ(name.size(), std::string("tallyrig-result-XXXXXX.json").size());
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // The file is created readable and writable by its owner only, and empty.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, 0);
    }
    EXPECT_FALSE(fs::exists(path));

    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    // With TMPDIR missing, creation fails with an error naming the path it tried.
    const auto missing = TemporaryResultFile::create();
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("No such file or directory (os error 2) at path " +
                                            (dir / "missing").native() + "/tallyrig-result-"))
        << missing.error();
    if (previous) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

} // namespace
} // namespace tallyrig
