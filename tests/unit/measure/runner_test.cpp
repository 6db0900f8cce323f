// The command runner against real child processes: program resolution,
// exits, signals, time-outs that kill the whole group, a stop signal passed
// on to the command, output copied and tailed, conditions' output trimmed
// and capped.
#include "core/measure/runner.hpp"
#include "core/process/child_process.hpp"
#include "core/process/stop_signals.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("runner_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

std::expected<CommandOutcome, std::string> run(const fs::path& dir, const Words& words,
                                               std::optional<std::uint64_t> timeout = {}) {
    return run_budget_command(prepare_command(dir, words), words.front(), timeout,
                              "budget " + dir.filename().native());
}

std::expected<std::string, std::string> condition(const fs::path& dir, const Words& words) {
    return run_condition_command(dir, words, "condition " + dir.filename().native());
}

TEST(PrepareCommand, ResolvesProgramsAgainstTheFilesDirectory) {
    const struct {
        const char* program;
        const char* resolved;
        bool search_path;
    } cases[] = {
        {"make", "make", true},
        {"./run.sh", "/w/bench/./run.sh", false},
        {"scripts/run", "/w/bench/scripts/run", false},
        {"../tools/probe", "/w/bench/../tools/probe", false},
        {"/usr/bin/env", "/usr/bin/env", false},
        {"./", "./", true},
        {"a/", "a/", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        const auto prepared = prepare_command("/w/bench", Words{c.program, "arg"});
        EXPECT_EQ(prepared.program, c.resolved) << c.program;
        EXPECT_EQ(prepared.search_path, c.search_path) << c.program;
        EXPECT_EQ(prepared.arguments, (Words{c.program, "arg"}));
    }
    EXPECT_EQ(prepare_command("/w/bench/", Words{"./x"}).program, "/w/bench/./x");
}

TEST(Runner, RelativeProgramsRunFromTheFilesDirectory) {
    const fs::path dir = scratch("relative");
    write_script(dir / "bench" / "run.sh", "pwd >&2\nexit 3\n");
    const auto outcome = run(dir / "bench", {"./run.sh"});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(describe_failure(*outcome, "./run.sh"),
              "./run.sh exited with status 3; its stderr: " + (dir / "bench").native());
    // A bare name is searched in PATH, not in the file's directory.
    const auto bare = run(dir / "bench", {"run.sh"});
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error(), "cannot run run.sh: No such file or directory (os error 2)");
}

TEST(Runner, StartFailuresAreMessagesNotStatuses) {
    const fs::path dir = scratch("start");
    EXPECT_EQ(run(dir, {"no-such-program-anywhere"}).error(),
              "cannot run no-such-program-anywhere: No such file or directory (os error 2)");
    EXPECT_EQ(run(dir, {""}).error(), "cannot run : No such file or directory (os error 2)");
    EXPECT_EQ(run(dir / "missing-dir", {"true"}).error(),
              "cannot run true: No such file or directory (os error 2)");
    std::ofstream(dir / "plain") << "not executable";
    EXPECT_EQ(run(dir, {"./plain"}).error(), "cannot run ./plain: Permission denied (os error 13)");
}

// Each set-up step of a start is checked: a descriptor that cannot be given
// to the child stops the start instead of leaving the child on the tool's own.
TEST(Runner, AFailedSetUpStepStartsNothing) {
    ChildPipes pipes;
    pipes.stdout_write = -1;
    pipes.stderr_write = -1;
    const PreparedCommand command = prepare_command(scratch("set_up"), Words{"true"});
    ChildStart start(command, false, pipes);
    const auto child = start.spawn();
    ASSERT_FALSE(child.has_value()) << "started pid " << child->pid;
    EXPECT_EQ(child.error(), EBADF);
}

// A NUL would cut an element short: "sh\0-ignored" would run sh, and "a\0b"
// would reach the program as "a". Such a command runs not at all.
TEST(Runner, AnElementHoldingANulIsNotRun) {
    const fs::path dir = scratch("nul");
    const std::string program("sh\0-ignored", 12);
    EXPECT_EQ(run(dir, {program, "-c", "touch ran"}).error(),
              "cannot run " + program +
                  ": element 0 of the command holds a NUL character, which no program can be "
                  "given");
    const std::string argument("ran\0b", 5);
    EXPECT_EQ(run(dir, {"touch", argument}, 10).error(),
              "cannot run touch: element 1 of the command holds a NUL character, which no "
              "program can be given");
    EXPECT_EQ(condition(dir, Words{"touch", argument}).error(),
              "cannot run touch: element 1 of the command holds a NUL character, which no "
              "program can be given");
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    return !(stat >> number >> name >> state) || state == "Z";
}

template <typename Value>
std::optional<std::string> failure_of(const std::expected<Value, std::string>& answer) {
    return answer ? std::nullopt : std::optional<std::string>(answer.error());
}

// Sends `signal` to this process once `ready` exists, as a supervisor would.
std::thread signal_when_ready(fs::path ready, int signal) {
    return std::thread([ready = std::move(ready), signal] {
        for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(::getpid(), signal);
    });
}

// While the stop signals are held, one that comes stops the running command,
// budget or condition, and everything it started, and is kept for the run to
// see; the tool itself lives on to unwind.
TEST(Runner, AStopSignalStopsTheCommandAndWhatItStarted) {
    const fs::path dir = scratch("stop");
    const std::string tree = "sleep 300 & echo $! > child.pid; echo started >&2; : > ready; wait";
    const struct {
        const char* name;
        int signal;
        std::function<std::optional<std::string>()> run;
    } cases[] = {
        {"timed budget", SIGTERM,
         [&] {
             return failure_of(run(dir, {"sh", "-c", tree}, 600));
         }},
        {"untimed budget", SIGINT,
         [&] {
             return failure_of(run(dir, {"sh", "-c", tree}));
         }},
        {"condition", SIGHUP,
         [&] {
             return failure_of(condition(dir, Words{"sh", "-c", tree}));
         }},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "ready");
        fs::remove(dir / "child.pid");
        std::optional<std::string> message;
        {
            const StopSignalHold hold;
            std::thread sender = signal_when_ready(dir / "ready", c.signal);
            message = c.run();
            sender.join();
            EXPECT_EQ(stop_signal_received(), c.signal) << c.name;
        }
        EXPECT_EQ(message,
                  std::string("sh was stopped: tallyrig received ") + stop_signal_name(c.signal))
            << c.name;
        std::ifstream in(dir / "child.pid");
        pid_t child = 0;
        ASSERT_TRUE(in >> child) << c.name;
        EXPECT_TRUE(process_gone(child)) << c.name << ": " << child << " survived";
    }
}

TEST(Runner, ExitsSignalsAndTheEnvironment) {
    const fs::path dir = scratch("exits");
    const auto ok = run(dir, {"true"});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ok->stderr_tail, "");

    const auto killed = run(dir, {"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(describe_failure(*killed, "sh"), "sh was terminated by signal 9");

    const auto failed =
        run(dir, {"sh", "-c", "echo one >&2; echo '  two  ' >&2; echo >&2; exit 1"});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(describe_failure(*failed, "sh"), "sh exited with status 1; its stderr: one | two");
    EXPECT_EQ(describe_failure(*failed, "sh", "bad file"),
              "bad file; sh exited with status 1; its stderr: one | two");

    // Standard input is the null device; the environment carries the changes.
    PreparedCommand command = prepare_command(
        dir, Words{"sh", "-c",
                   "read line; test $? -ne 0 && test \"$ADDED\" = yes && test -z \"$GONE\""});
    command.set_environment("ADDED", "yes");
    ::setenv("GONE", "present", 1);
    command.remove_environment("GONE");
    const auto env = run_budget_command(command, "sh", std::nullopt, "budget env");
    ::unsetenv("GONE");
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->status, 0) << env->stderr_tail;

    // SIGPIPE is at its default in the child although the tool ignores it.
    std::signal(SIGPIPE, SIG_IGN);
    const auto pipe = run(dir, {"sh", "-c", "yes | head -c 1 >/dev/null; exit 0"});
    ASSERT_TRUE(pipe.has_value());
    EXPECT_EQ(pipe->status, 0);
}

// The work given to do while a command runs is done once, after the start
// and before the wait: this command ends only once that work has made its
// file (and would be timed out otherwise). A command that cannot start runs
// nothing of it.
TEST(Runner, WorkWhileRunningIsDoneBeforeTheWait) {
    const fs::path dir = scratch("while_running");
    int calls = 0;
    const WhileRunning make_flag = [&] {
        ++calls;
        std::ofstream(dir / "flag") << "";
    };
    const Words waits = {"sh", "-c", "while [ ! -e flag ]; do sleep 0.01; done"};
    const auto outcome = run_budget_command(prepare_command(dir, waits), "sh", 30,
                                            "budget while_running", make_flag);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(calls, 1);
}

TEST(Runner, WorkWhileRunningIsSkippedWhenNothingStarts) {
    int calls = 0;
    const WhileRunning count_call = [&] { ++calls; };
    const auto missing = run_budget_command(
        prepare_command(scratch("while_nothing_runs"), Words{"no-such-program-anywhere"}),
        "no-such-program-anywhere", std::nullopt, "budget missing", count_call);
    EXPECT_FALSE(missing.has_value());
    EXPECT_EQ(calls, 0);
}

TEST(Runner, ElapsedTimeCoversTheRun) {
    const auto outcome = run(scratch("elapsed"), {"sleep", "0.2"});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_GE(outcome->elapsed.in_seconds(), 0.2);
    const auto timed = run(scratch("elapsed_timed"), {"sleep", "0.2"}, 30);
    ASSERT_TRUE(timed.has_value());
    EXPECT_GE(timed->elapsed.in_seconds(), 0.2);
    EXPECT_EQ(timed->status, 0);
}

// A time-out kills the command and every process it started: in its process
// group, or in a session of its own that it moved to.
TEST(Runner, TimeOutKillsEveryProcessTheCommandStarted) {
    const fs::path dir = scratch("timeout");
    const struct {
        const char* name;
        const char* background;
    } cases[] = {
        {"group", "sleep 100 & echo $! > grandchild.pid"},
        {"session", "setsid sh -c 'echo $$ > grandchild.pid; exec sleep 100' &"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "grandchild.pid");
        const std::string script = std::string(c.background) +
                                   "\nwhile ! test -s grandchild.pid; do sleep 0.01; done; "
                                   "echo waiting >&2; sleep 100";
        const auto outcome = run(dir, {"sh", "-c", script}, 1);
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(),
                  "sh timed out after 1 seconds and was killed; its stderr: waiting")
            << c.name;
        std::ifstream in(dir / "grandchild.pid");
        pid_t grandchild = 0;
        ASSERT_TRUE(in >> grandchild) << c.name;
        // It was killed; it may take a moment to be reaped by init.
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; ++i) {
            gone = process_gone(grandchild);
            if (!gone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_TRUE(gone) << c.name << ": " << grandchild << " survived the time-out";
        if (!gone) {
            ::kill(grandchild, SIGKILL);
        }
    }
}

TEST(Runner, BackgroundProcessHoldingStderrDoesNotHoldTheRun) {
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run(scratch("background"), {"sh", "-c", "echo early >&2; sleep 3 >&2 &"});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stderr_tail, "early");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Readers and their pipes are reused from one command to the next; one still
// blocked on a held pipe must not take, delay or mix up the output of the
// commands after it, and no command may leave a descriptor behind. The pipe
// is held ten times longer than the bound, so that a busy machine cannot pass
// for a command that waited on the held reader.
TEST(Runner, CommandsAfterABlockedReaderKeepTheirOwnTails) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(scratch("held"), {"sh", "-c", "sleep 60 >&2 &"}).has_value());
    ASSERT_TRUE(run(scratch("after_held"), {"true"}).has_value());
    const std::size_t descriptors = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        const std::string text = "command " + std::to_string(i);
        const auto outcome = run(scratch("after_held"), {"sh", "-c", "echo '" + text + "' >&2"});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->stderr_tail, text);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_LE(open_descriptors(), descriptors + 4);
}

// The tool's standard error sent to a file for as long as this lives.
class CapturedStandardError {
  public:
    explicit CapturedStandardError(fs::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStandardError() { restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Puts standard error back and answers what was written meanwhile.
    std::string restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path path_;
    int saved_ = -1;
};

// Output is copied as it arrives, wherever the command is: after its end from
// a pipe a background process holds (during the commands that follow, none
// of which takes it into its tail), and during the grace after a stop signal.
TEST(Runner, OutputIsCopiedAfterTheEndAndDuringTheGrace) {
    const fs::path dir = scratch("copied");
    CapturedStandardError captured(dir / "stderr");
    ASSERT_TRUE(run(dir, {"sh", "-c", "(sleep 0.3; echo late-from-background >&2) &"}));
    const auto next = run(dir, {"sh", "-c", "sleep 1; echo own >&2; exit 1"});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->stderr_tail, "own");

    std::optional<std::string> stopped;
    {
        const StopSignalHold hold;
        std::thread sender = signal_when_ready(dir / "ready", SIGTERM);
        stopped = failure_of(run(dir, {"sh", "-c",
                                       "trap 'echo leaving-in-grace >&2; exit 0' TERM; : > ready; "
                                       "while :; do sleep 0.05; done"}));
        sender.join();
    }
    EXPECT_EQ(stopped, "sh was stopped: tallyrig received SIGTERM");
    const std::string text = captured.restore();
    EXPECT_NE(text.find("late-from-background\n"), std::string::npos) << text;
    EXPECT_NE(text.find("own\n"), std::string::npos) << text;
    EXPECT_NE(text.find("leaving-in-grace\n"), std::string::npos) << text;
}

TEST(Runner, LargeStderrIsTailed) {
    const auto outcome =
        run(scratch("flood"), {"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' 'x' >&2; exit 1"});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->stderr_tail, "\xE2\x80\xA6" + std::string(1000, 'x'));
}

TEST(ConditionCommand, ValueIsTrimmedOutput) {
    const fs::path dir = scratch("condition");
    EXPECT_EQ(condition(dir, Words{"printf", "  gcc 13.2\r\n"}).value(), "gcc 13.2");
    EXPECT_EQ(condition(dir, Words{"true"}).value(), "");
    ::setenv("TALLYRIG_BUDGET_ID", "leaked", 1);
    EXPECT_EQ(condition(dir, Words{"sh", "-c", "echo \"[$TALLYRIG_BUDGET_ID]\""}).value(), "[]");
    ::unsetenv("TALLYRIG_BUDGET_ID");
    EXPECT_EQ(condition(dir, Words{"sh", "-c", "echo broken >&2; exit 1"}).error(),
              "sh exited with status 1; its stderr: broken");
    EXPECT_EQ(condition(dir, Words{"no-such-program-anywhere"}).error(),
              "cannot run no-such-program-anywhere: No such file or directory (os error 2)");
}

// A value is a version or a commit id: 64 KiB passes, a byte more is refused
// and the command killed, even one that would never stop printing.
TEST(ConditionCommand, OutputPastTheCapIsAFailure) {
    const fs::path dir = scratch("condition_cap");
    const std::string cap = std::to_string(max_condition_output_bytes);
    const auto at_cap =
        condition(dir, Words{"sh", "-c", "head -c " + cap + " /dev/zero | tr '\\0' x"});
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->size(), max_condition_output_bytes);
    const std::string refused =
        "the stdout of sh passed 64 KiB, the most a condition's value may hold, and it was killed";
    // The command is still running when the cap is passed (it sleeps after
    // writing), so it is killed whatever the machine's load; one that ended
    // first would pass the cap only in the drain, and is not killed.
    EXPECT_EQ(condition(dir, Words{"sh", "-c",
                                   "head -c " + std::to_string(max_condition_output_bytes + 1) +
                                       " /dev/zero; exec sleep 30"})
                  .error(),
              refused);
    EXPECT_EQ(condition(dir, Words{"sh", "-c", "echo endless >&2; exec yes"}).error(),
              refused + "; its stderr: endless");
}

} // namespace
} // namespace tallyrig
