// The command grammar: what a parse yields, and which stops go to which
// stream with which status.
#include "cli/command_line.hpp"
#include "cli/exit_status.hpp"
#include "cli/help_text.hpp"

#include <gtest/gtest.h>
#include <variant>

namespace tallyrig {
namespace {

// Prepends "tallyrig" as the program name, so each case lists only the words after it, and
// parse({}) stands for the bare command with no arguments at all.
std::expected<Cli, CliStop> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "tallyrig");
    return parse_command_line(words);
}

TEST(CommandLine, SelectionOptionsKeepOrderCommasAndDuplicates) {
    // Repeated selection options accumulate in the order given and commas are not split, so "a,c"
    // stays one id and the second "a" is kept; an empty --exclude-label value is kept as "" rather
    // than dropped.
    const auto cli = parse({"check", "--id", "a", "--id=b", "--label", "x", "--id", "a,c",
                            "--exclude-label", "", "--id", "a"});
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    const auto& check = std::get<CheckCommand>(cli->subcommand);
    // SelectArgs is built as ids, labels and excluded labels, in that order.
    EXPECT_EQ(check.selected.select_args, (SelectArgs{{"a", "b", "a,c", "a"}, {"x"}, {""}}));
    EXPECT_TRUE(check.selected.files.paths.empty());
    EXPECT_FALSE(check.selected.files.recursive);
    EXPECT_EQ(cli->effective_format(), OutputFormat::text);
}

TEST(CommandLine, PathsAndRecursive) {
    // Everything after "--" is a path even when it starts with "-", and --recursive is accepted
    // after paths.
    const auto cli = parse({"validate", "a.yaml", "dir", "--recursive", "--", "-odd"});
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    const auto& validate = std::get<ValidateCommand>(cli->subcommand);
    EXPECT_EQ(validate.files.paths, (std::vector<std::filesystem::path>{"a.yaml", "dir", "-odd"}));
    EXPECT_TRUE(validate.files.recursive);

    // A path that is not valid UTF-8 (a lone "\xE9") is accepted and kept byte for byte in
    // native(), while the same byte in an --id value is a usage error in UsageErrors.
    const auto bytes = parse({"list", "caf\xE9.yaml"});
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
    EXPECT_EQ(std::get<ListCommand>(bytes->subcommand).selected.files.paths[0].native(),
              "caf\xE9.yaml");
}

// --json and --output json are accepted before or after the subcommand with the same effect; with
// neither given, effective_format falls back to text.
TEST(CommandLine, OutputFormats) {
    const struct {
        std::vector<std::string> words;
        OutputFormat format;
    } cases[] = {
        {{"check", "--json"}, OutputFormat::json},
        {{"--json", "check"}, OutputFormat::json},
        {{"check", "--output", "json"}, OutputFormat::json},
        {{"--output=json", "list"}, OutputFormat::json},
        {{"list", "--output", "text"}, OutputFormat::text},
        {{"schema", "--output", "text"}, OutputFormat::text},
        {{"validate"}, OutputFormat::text},
    };
    for (const auto& c : cases) {
        const auto cli = parse(c.words);
        // ASSERT stops the test at the first case that fails to parse; the first word in the
        // message tells which case it was.
        ASSERT_TRUE(cli.has_value()) << c.words[0] << ": " << cli.error().text;
        EXPECT_EQ(cli->effective_format(), c.format) << c.words[0];
    }
}

// --confirm N: a whole number from 0 to 10, in digits, given at most once.
TEST(CommandLine, ConfirmTakesARunCountFromZeroToTen) {
    // No --confirm at all yields 0, the "=" form is accepted, and options after the value still
    // parse.
    const struct {
        std::vector<std::string> words;
        unsigned confirm_runs;
    } accepted[] = {
        {{"check"}, 0},
        {{"check", "--confirm", "0"}, 0},
        {{"check", "--confirm", "2"}, 2},
        {{"check", "--confirm=10"}, 10},
        {{"check", "--confirm", "3", "--label", "steady"}, 3},
    };
    for (const auto& c : accepted) {
        const auto cli = parse(c.words);
        ASSERT_TRUE(cli.has_value()) << cli.error().text;
        EXPECT_EQ(std::get<CheckCommand>(cli->subcommand).confirm_runs, c.confirm_runs);
    }
    // Every refused value is quoted back in the same wording: negative, above ten, non-digits,
    // trailing letters, a leading space, empty and overflowing. A repeated --confirm, one with no
    // value, or --confirm on list need only name the option.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } refused[] = {
        {{"check", "--confirm", "-1"}, "'-1' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", "11"}, "'11' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", "two"}, "'two' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", "2x"}, "'2x' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", " 2"}, "' 2' is not a number of runs from 0 to 10"},
        {{"check", "--confirm="}, "'' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", "99999999999999999999"},
         "'99999999999999999999' is not a number of runs from 0 to 10"},
        {{"check", "--confirm", "1", "--confirm", "2"}, "--confirm"},
        {{"check", "--confirm"}, "--confirm"},
        {{"list", "--confirm", "2"}, "--confirm"},
    };
    for (const auto& c : refused) {
        const auto cli = parse(c.words);
        ASSERT_FALSE(cli.has_value()) << c.words.back();
        EXPECT_EQ(stop_exit_status(cli.error().kind), 2);
        // Only the first line is compared, since the stop text goes on with usage lines; when
        // there is no newline, find returns npos and substr keeps the whole text.
        const std::string first_line = cli.error().text.substr(0, cli.error().text.find('\n'));
        EXPECT_TRUE(first_line.starts_with("tallyrig: ")) << first_line;
        EXPECT_NE(first_line.find(c.message), std::string::npos) << first_line;
    }
}

TEST(CommandLine, UsageErrors) {
    // Covers a global option with no subcommand, unknown or abbreviated subcommands, --version
    // after a subcommand, format options given twice or in conflict even across levels, output
    // values outside text and json, repeated flags, options the subcommand lacks, selection values
    // that are not UTF-8, undefined short forms, prefixes of long options and flags given values.
    const std::vector<std::vector<std::string>> cases = {
        {"--json"},
        {"frobnicate"},
        {"chec"},
        {"check", "--version"},
        {"check", "-V"},
        {"check", "--json", "--output", "text"},
        {"--json", "check", "--output", "json"},
        {"--output", "json", "check", "--json"},
        {"list", "--output", "xml"},
        {"list", "--output", "JSON"},
        {"list", "--output"},
        {"check", "--json", "--json"},
        {"--json", "check", "--json"},
        {"--output", "json", "list", "--output", "json"},
        {"validate", "--recursive", "--recursive"},
        {"validate", "--id", "a"},
        {"schema", "--recursive"},
        {"check", "--id"},
        {"check", "--id", "caf\xE9"},
        {"list", "--label", "\xFF"},
        {"list", "--exclude-label", "\xC3"},
        {"check", "-r"},
        {"check", "--rec"},
        {"help", "nope"},
        {"list", "--json=false"},
        {"--json=1", "check"},
        {"validate", "--recursive=yes"},
    };
    for (const auto& words : cases) {
        const auto cli = parse(words);
        // The last word identifies the case in the failure message.
        ASSERT_FALSE(cli.has_value()) << words.back();
        EXPECT_EQ(cli.error().kind, CliStopKind::usage_error) << words.back();
        EXPECT_EQ(cli.error().stream, OutputStream::stderr_stream) << words.back();
        EXPECT_EQ(stop_exit_status(cli.error().kind), 2) << words.back();
        EXPECT_TRUE(cli.error().text.starts_with("tallyrig: ")) << cli.error().text;
    }
}

TEST(CommandLine, UsageErrorsNameWhatWasWrong) {
    // The first line names what was wrong and, when a known word is close enough, suggests it.
    const struct {
        std::vector<std::string> words;
        std::string first_line;
    } cases[] = {
        {{"list", "--json=false"},
         "tallyrig: unexpected value 'false' for '--json': it takes none"},
        {{"check", "--recursive=no"},
         "tallyrig: unexpected value 'no' for '--recursive': it takes none"},
        {{"chec"}, "tallyrig: unrecognized subcommand 'chec'; did you mean 'check'?"},
        {{"--output", "json", "chec", "x"},
         "tallyrig: unrecognized subcommand 'chec'; did you mean 'check'?"},
        {{"bogus"}, "tallyrig: unrecognized subcommand 'bogus'"},
        {{"help", "lst"}, "tallyrig: unrecognized subcommand 'lst'; did you mean 'list'?"},
        // Options are offered among those of the level the word was given at.
        {{"check", "--exclude-lable", "x"},
         "tallyrig: The following argument was not expected: --exclude-lable; did you mean "
         "'--exclude-label'?"},
        {{"--ouptut", "json", "list"},
         "tallyrig: The following arguments were not expected: json --ouptut; did you mean "
         "'--output'?"},
        {{"schema", "--recursive"},
         "tallyrig: The following argument was not expected: --recursive"},
        // An option's value and a path after "--" are never taken for options.
        {{"check", "--id", "--lable", "--lable"},
         "tallyrig: The following argument was not expected: --lable; did you mean '--label'?"},
    };
    for (const auto& c : cases) {
        const auto cli = parse(c.words);
        ASSERT_FALSE(cli.has_value()) << c.first_line;
        EXPECT_EQ(cli.error().text.substr(0, cli.error().text.find('\n')), c.first_line);
    }
}

// What one argument vector must come to: a command to run, or a stop with its
// exact text, stream and status.
struct Parsed {
    // Compared with operator== against the whole parsed subcommand; format defaults to text
    // because most cases do not ask for JSON.
    CliCommand subcommand;
    OutputFormat format = OutputFormat::text;
};
// The defaults describe a usage error on stderr with status 2; help cases override them with
// stdout and 0.
struct Stopped {
    std::string text;
    OutputStream stream = OutputStream::stderr_stream;
    int status = 2;
};
struct FormCase {
    std::vector<std::string> words;
    std::variant<Parsed, Stopped> expected;
};

// Brackets make empty words and spaces visible in failure messages: {"list", ""} becomes "[list]
// []".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "[" : " [") + word + "]";
    }
    return text;
}

// For a Parsed case it compares the subcommand and the effective format; for a Stopped case it
// compares the full text exactly, the stream and the status. A parse that goes the wrong way is
// reported with ADD_FAILURE and the loop continues, so one run shows every bad case and never
// reads error() of a value or the value of an error.
void expect_outcomes(std::span<const FormCase> cases) {
    for (const auto& c : cases) {
        const auto cli = parse(c.words);
        if (const auto* parsed = std::get_if<Parsed>(&c.expected)) {
            if (!cli.has_value()) {
                ADD_FAILURE() << joined(c.words) << " stopped: " << cli.error().text;
                continue;
            }
            EXPECT_EQ(cli->subcommand, parsed->subcommand) << joined(c.words);
            EXPECT_EQ(cli->effective_format(), parsed->format) << joined(c.words);
            continue;
        }
        const auto& stopped = std::get<Stopped>(c.expected);
        if (cli.has_value()) {
            ADD_FAILURE() << joined(c.words) << " parsed, expected: " << stopped.text;
            continue;
        }
        EXPECT_EQ(cli.error().text, stopped.text) << joined(c.words);
        EXPECT_EQ(cli.error().stream, stopped.stream) << joined(c.words);
        EXPECT_EQ(stop_exit_status(cli.error().kind), stopped.status) << joined(c.words);
    }
}

// A list command over the given paths with recursive false, as the parser yields when --recursive
// is absent.
ListCommand list_selecting(SelectArgs select_args, std::vector<std::filesystem::path> paths = {}) {
    return ListCommand{SelectedFiles{Files{std::move(paths), false}, std::move(select_args)}};
}

// A check command with no paths and recursive false.
CheckCommand check_selecting(SelectArgs select_args) {
    return CheckCommand{SelectedFiles{Files{}, std::move(select_args)}};
}

// The lines that follow a usage error's message, for the tool and for each
// subcommand that appears below.
const std::string tool_usage =
    "Usage: tallyrig [OPTIONS] <COMMAND>\nnext: run `tallyrig --help` to see what it accepts\n";
// Each trailer names its own level's help, so which one follows a message shows the level at which
// the parser reported the error.
const std::string check_usage = "Usage: tallyrig check [OPTIONS] [PATH]...\nnext: run `tallyrig "
                                "check --help` to see what it accepts\n";
const std::string validate_usage = "Usage: tallyrig validate [OPTIONS] [PATH]...\nnext: run "
                                   "`tallyrig validate --help` to see what it accepts\n";
const std::string list_usage = "Usage: tallyrig list [OPTIONS] [PATH]...\nnext: run `tallyrig "
                               "list --help` to see what it accepts\n";
const std::string schema_usage =
    "Usage: tallyrig schema [OPTIONS]\nnext: run `tallyrig schema --help` to see what it accepts\n";

// An option's value after "=" is the value, even when empty: "--opt=" is
// "--opt ''" in every respect, and never takes the next word.
TEST(CommandLine, EqualsFormKeepsTheValueAsGiven) {
    // The two spaces come from the empty value printed between "--output: " and " not in".
    const std::string output_not_in = "tallyrig: --output:  not in {text,json}\n";
    // An empty value is reported the same way however it is given, and the trailer is list's even
    // when "--output=" precedes "list". "--id=--" keeps "--" as the value, so the following --json
    // still parses; "--id=" does not swallow the next "-h", which yields check's short help. On
    // validate, which has no --id, only "--id" is named, without the "=".
    const FormCase cases[] = {
        {{"list", "--label="}, Parsed{list_selecting({{}, {""}, {}})}},
        {{"list", "--label", ""}, Parsed{list_selecting({{}, {""}, {}})}},
        {{"list", "--label=", "a.yaml"}, Parsed{list_selecting({{}, {""}, {}}, {"a.yaml"})}},
        {{"list", "--label=", "--label=ci"}, Parsed{list_selecting({{}, {"", "ci"}, {}})}},
        {{"check", "--exclude-label="}, Parsed{check_selecting({{}, {}, {""}})}},
        {{"check", "--exclude-label", ""}, Parsed{check_selecting({{}, {}, {""}})}},
        {{"check", "--id="}, Parsed{check_selecting({{""}, {}, {}})}},
        {{"check", "--id", ""}, Parsed{check_selecting({{""}, {}, {}})}},
        {{"check", "--id=", "--id=b"}, Parsed{check_selecting({{"", "b"}, {}, {}})}},
        {{"list", "--id=--", "--json"},
         Parsed{list_selecting({{"--"}, {}, {}}), OutputFormat::json}},
        {{"check", "--id=", "-h"},
         Stopped{render_help(&grammar::commands[0], HelpForm::short_form),
                 OutputStream::stdout_stream, 0}},
        // A word that is an option's value, or a path after "--", is never split.
        {{"list", "--id", "--label="}, Parsed{list_selecting({{"--label="}, {}, {}})}},
        {{"list", "--", "--label="}, Parsed{list_selecting({}, {"--label="})}},
        {{"list", "--output="}, Stopped{output_not_in + list_usage}},
        {{"list", "--output", ""}, Stopped{output_not_in + list_usage}},
        {{"--output=", "list"}, Stopped{output_not_in + list_usage}},
        {{"--output", "", "list"}, Stopped{output_not_in + list_usage}},
        {{"validate", "--output=", "--json"}, Stopped{output_not_in + validate_usage}},
        {{"--output=json", "list"}, Parsed{list_selecting({}), OutputFormat::json}},
        {{"validate", "--id="},
         Stopped{"tallyrig: The following argument was not expected: --id\n" + validate_usage}},
        {{"validate", "--id", ""},
         Stopped{"tallyrig: The following argument was not expected: --id\n" + validate_usage}},
    };
    // Every case is checked in full even when an earlier one fails.
    expect_outcomes(cases);
}

// A flag takes no value, whatever the value and however it is attached.
TEST(CommandLine, FlagsRefuseEveryValue) {
    // Builds the expected message; the value is quoted even when empty, giving ''.
    auto takes_none = [](std::string_view value, std::string_view flag) {
        return "tallyrig: unexpected value '" + std::string(value) + "' for '" + std::string(flag) +
               "': it takes none\n";
    };
    // Any attached value is refused, empty included, and the usage trailer follows the level the
    // flag was given at: before the subcommand it is the tool's, after it the subcommand's. "bogus
    // --json=true" reports the flag, not the unknown subcommand.
    const FormCase cases[] = {
        {{"list", "--json=true"}, Stopped{takes_none("true", "--json") + list_usage}},
        {{"list", "--json="}, Stopped{takes_none("", "--json") + list_usage}},
        {{"list", "--json=false"}, Stopped{takes_none("false", "--json") + list_usage}},
        {{"--json=true", "check"}, Stopped{takes_none("true", "--json") + tool_usage}},
        {{"--json=", "check"}, Stopped{takes_none("", "--json") + tool_usage}},
        {{"check", "--recursive=true"}, Stopped{takes_none("true", "--recursive") + check_usage}},
        {{"validate", "--recursive="}, Stopped{takes_none("", "--recursive") + validate_usage}},
        {{"bogus", "--json=true"}, Stopped{takes_none("true", "--json") + tool_usage}},
        {{"--help=true"}, Stopped{takes_none("true", "--help") + tool_usage}},
        {{"--help="}, Stopped{takes_none("", "--help") + tool_usage}},
        {{"check", "--help=false"}, Stopped{takes_none("false", "--help") + check_usage}},
        {{"-h=x"}, Stopped{takes_none("x", "-h") + tool_usage}},
        {{"--version="}, Stopped{takes_none("", "--version") + tool_usage}},
        {{"-V=1"}, Stopped{takes_none("1", "-V") + tool_usage}},
        // Where the flag is not accepted at all, that is what is said.
        {{"schema", "--recursive=true"},
         Stopped{"tallyrig: The following argument was not expected: --recursive=true\n" +
                 schema_usage}},
        {{"check", "--version="},
         Stopped{"tallyrig: The following argument was not expected: --version=\n" + check_usage}},
        // As an option's value or a path, the same word is no flag at all.
        {{"list", "--id", "--json=true"}, Parsed{list_selecting({{"--json=true"}, {}, {}})}},
        {{"list", "--", "--json="}, Parsed{list_selecting({}, {"--json="})}},
    };
    // Each case is checked in full, so one run reports every failing form.
    expect_outcomes(cases);
}

// -h and --help belong to the command they follow: before the subcommand
// they print the tool's help, after it the subcommand's.
TEST(CommandLine, HelpBelongsToTheCommandItFollows) {
    // The cases assume commands[0] is check and commands[2] is list, so reordering
    // grammar::commands changes what these expect.
    const grammar::Command* check = &grammar::commands[0];
    const grammar::Command* list = &grammar::commands[2];
    // A null command renders the tool's own help rather than a subcommand's.
    auto help = [](const grammar::Command* command, HelpForm form) {
        return Stopped{render_help(command, form), OutputStream::stdout_stream, 0};
    };
    // The first -h or --help decides: "-h list --help" gives the tool's short help, and words
    // after it, even a subcommand with options, are not taken into account.
    const FormCase cases[] = {
        {{"-h"}, help(nullptr, HelpForm::short_form)},
        {{"-h", "check"}, help(nullptr, HelpForm::short_form)},
        {{"--json", "-h", "check", "--id", "a"}, help(nullptr, HelpForm::short_form)},
        {{"--help"}, help(nullptr, HelpForm::long_form)},
        {{"--help", "list"}, help(nullptr, HelpForm::long_form)},
        {{"-h", "list", "--help"}, help(nullptr, HelpForm::short_form)},
        {{"check", "-h"}, help(check, HelpForm::short_form)},
        {{"--json", "check", "-h"}, help(check, HelpForm::short_form)},
        {{"list", "--help"}, help(list, HelpForm::long_form)},
    };
    expect_outcomes(cases);
}

TEST(CommandLine, HelpAndVersion) {
    // With no arguments the tool's help is a usage stop: stderr and status 2, unlike -h, which
    // goes to stdout with 0.
    const auto none = parse({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().stream, OutputStream::stderr_stream);
    EXPECT_EQ(stop_exit_status(none.error().kind), 2);
    EXPECT_NE(none.error().text.find("The tallyrig command line: check, validate and list the "
                                     "budgets registered in budgets.yaml files."),
              std::string::npos);

    // --version and -V print the same line to stdout with status 0.
    const auto version = parse({"--version"});
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().text, "tallyrig 0.1.5\n");
    EXPECT_EQ(version.error().stream, OutputStream::stdout_stream);
    EXPECT_EQ(stop_exit_status(version.error().kind), 0);
    EXPECT_EQ(parse({"-V"}).error().text, "tallyrig 0.1.5\n");

    const auto short_help = parse({"-h"}).error();
    const auto long_help = parse({"--help"}).error();
    // Both help forms document the output options; the exit-status section and the JSON
    // description appear only in the long form, and "help" with no subcommand gives the long form.
    for (const auto& help : {short_help, long_help}) {
        EXPECT_EQ(help.stream, OutputStream::stdout_stream);
        EXPECT_EQ(stop_exit_status(help.kind), 0);
        EXPECT_NE(help.text.find("--output <OUTPUT>"), std::string::npos);
        EXPECT_NE(help.text.find("How to print the result"), std::string::npos);
        EXPECT_NE(help.text.find("Shorthand for `--output json`"), std::string::npos);
        EXPECT_NE(help.text.find("default: text"), std::string::npos);
    }
    EXPECT_EQ(short_help.text.find("Exit status:"), std::string::npos);
    EXPECT_NE(long_help.text.find("Register measurable budgets in budgets.yaml files and gate on "
                                  "them.\n\nExit status: 0 when every selected budget is within; 1 "
                                  "when at least one is over and none errored; 3 when at least one "
                                  "measurement errored; 2 when the invocation or a budgets file is "
                                  "invalid, with nothing run."),
              std::string::npos);
    EXPECT_NE(long_help.text.find("One JSON document on stdout, for a program"), std::string::npos);
    EXPECT_EQ(short_help.text.find("One JSON document on stdout, for a program"),
              std::string::npos);
    EXPECT_EQ(parse({"help"}).error().text, long_help.text);
}

TEST(CommandLine, SubcommandHelpListsItsArgumentsInOrder) {
    const auto check = parse({"check", "--help"}).error();
    EXPECT_EQ(stop_exit_status(check.kind), 0);
    // The "help check" subcommand gives exactly the same text as "check --help".
    EXPECT_EQ(parse({"help", "check"}).error().text, check.text);
    const char* in_order[] = {
        "Measure every selected budget once and report actual, budget and headroom",
        "[PATH]...",
        "Budgets files, or directories with --recursive. Defaults to ./budgets.yaml",
        "--recursive",
        "--id <ID>",
        "Keep only this budget (repeatable). An id no file registers is an error",
        "--label <LABEL>",
        "--exclude-label <LABEL>",
        "Drop budgets carrying any of these labels (repeatable)",
        "--output <OUTPUT>",
        "--json"};
    std::size_t at = 0;
    for (const char* text : in_order) {
        // Each search starts where the previous text was found, so the texts must appear in this
        // order; restarting at the match's start rather than its end lets overlapping texts still
        // count as in order.
        const std::size_t found = check.text.find(text, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    // check's help shows no --version, which belongs only to the tool level.
    EXPECT_EQ(check.text.find("--version"), std::string::npos);

    const auto validate = parse({"validate", "-h"}).error();
    EXPECT_EQ(validate.stream, OutputStream::stdout_stream);
    EXPECT_NE(validate.text.find("Check the files' shape and id uniqueness; runs no command"),
              std::string::npos);
    // validate takes no selection options, so its help must not mention --id.
    EXPECT_EQ(validate.text.find("--id"), std::string::npos);
    EXPECT_NE(
        parse({"schema", "--help"})
            .error()
            .text.find("Print the JSON Schema bundle: budgets-file, check-report and list-report"),
        std::string::npos);
}

} // namespace
} // namespace tallyrig
