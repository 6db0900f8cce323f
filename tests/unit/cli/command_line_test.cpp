// The command grammar: what a parse yields, and which stops go to which
// stream with which status.
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

std::expected<Cli, CliParseError> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "tallyrig");
    return parse_command_line(words);
}

TEST(CommandLine, SelectionOptionsKeepOrderCommasAndDuplicates) {
    const auto cli = parse({"check", "--id", "a", "--id=b", "--label", "x", "--id", "a,c",
                            "--exclude-label", "", "--id", "a"});
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    const auto& check = std::get<CheckCommand>(cli->subcommand);
    EXPECT_EQ(check.selected.select_args, (SelectArgs{{"a", "b", "a,c", "a"}, {"x"}, {""}}));
    EXPECT_TRUE(check.selected.files.paths.empty());
    EXPECT_FALSE(check.selected.files.recursive);
    EXPECT_EQ(cli->effective_format(), OutputFormat::text);
}

TEST(CommandLine, PathsAndRecursive) {
    const auto cli = parse({"validate", "a.yaml", "dir", "--recursive", "--", "-odd"});
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    const auto& validate = std::get<ValidateCommand>(cli->subcommand);
    EXPECT_EQ(validate.files.paths, (std::vector<std::filesystem::path>{"a.yaml", "dir", "-odd"}));
    EXPECT_TRUE(validate.files.recursive);

    const auto bytes = parse({"list", "caf\xE9.yaml"});
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
    EXPECT_EQ(std::get<ListCommand>(bytes->subcommand).selected.files.paths[0].native(),
              "caf\xE9.yaml");
}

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
        ASSERT_TRUE(cli.has_value()) << c.words[0] << ": " << cli.error().text;
        EXPECT_EQ(cli->effective_format(), c.format) << c.words[0];
    }
}

TEST(CommandLine, UsageErrors) {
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
        ASSERT_FALSE(cli.has_value()) << words.back();
        EXPECT_EQ(cli.error().kind, CliStopKind::usage_error) << words.back();
        EXPECT_EQ(cli.error().stream, OutputStream::stderr_stream) << words.back();
        EXPECT_EQ(parse_error_status(cli.error()), 2) << words.back();
        EXPECT_TRUE(cli.error().text.starts_with("tallyrig: ")) << cli.error().text;
    }
}

TEST(CommandLine, UsageErrorsNameWhatWasWrong) {
    const struct {
        std::vector<std::string> words;
        std::string first_line;
    } cases[] = {
        {{"list", "--json=false"},
         "tallyrig: unexpected value 'false' for '--json': it takes none"},
        {{"check", "--recursive=no"},
         "tallyrig: unexpected value 'no' for '--recursive': it takes none"},
        {{"chec"}, "tallyrig: unrecognized subcommand 'chec'"},
        {{"--output", "json", "chec", "x"}, "tallyrig: unrecognized subcommand 'chec'"},
    };
    for (const auto& c : cases) {
        const auto cli = parse(c.words);
        ASSERT_FALSE(cli.has_value()) << c.first_line;
        EXPECT_EQ(cli.error().text.substr(0, cli.error().text.find('\n')), c.first_line);
    }
}

TEST(CommandLine, HelpAndVersion) {
    const auto none = parse({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().stream, OutputStream::stderr_stream);
    EXPECT_EQ(parse_error_status(none.error()), 2);
    EXPECT_NE(none.error().text.find("The tallyrig command line: check, validate and list the "
                                     "budgets registered in budgets.yaml files."),
              std::string::npos);

    const auto version = parse({"--version"});
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().text, "tallyrig 0.1.5\n");
    EXPECT_EQ(version.error().stream, OutputStream::stdout_stream);
    EXPECT_EQ(parse_error_status(version.error()), 0);
    EXPECT_EQ(parse({"-V"}).error().text, "tallyrig 0.1.5\n");

    const auto short_help = parse({"-h"}).error();
    const auto long_help = parse({"--help"}).error();
    for (const auto& help : {short_help, long_help}) {
        EXPECT_EQ(help.stream, OutputStream::stdout_stream);
        EXPECT_EQ(parse_error_status(help), 0);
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
    EXPECT_EQ(parse_error_status(check), 0);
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
        const std::size_t found = check.text.find(text, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_EQ(check.text.find("--version"), std::string::npos);

    const auto validate = parse({"validate", "-h"}).error();
    EXPECT_EQ(validate.stream, OutputStream::stdout_stream);
    EXPECT_NE(validate.text.find("Check the files' shape and id uniqueness; runs no command"),
              std::string::npos);
    EXPECT_EQ(validate.text.find("--id"), std::string::npos);
    EXPECT_NE(
        parse({"schema", "--help"})
            .error()
            .text.find("Print the JSON Schema bundle: budgets-file, check-report and list-report"),
        std::string::npos);
}

} // namespace
} // namespace tallyrig
