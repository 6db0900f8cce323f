// The command grammar as data: every subcommand, argument, value name, default
// and help text. The parser is declared from it and help is rendered from it,
// so the two never disagree.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tallyrig::grammar {

// positional_list is shown as "[VALUE]..." in usage and under Arguments, flag takes no value, and
// option takes one value shown as "<VALUE>"; help_text keys every layout choice on this kind.
enum class ArgumentKind { positional_list, flag, option };

// All fields are string_views into literals, so each argument and every table below can be
// constexpr.
struct Argument {
    // help_text compares this id with grammar::output.id to find the one argument that gets
    // default and possible-value text, so ids must stay distinct.
    std::string_view id;   // the parsed field it fills
    std::string_view name; // "--id", or the value name of a positional
    ArgumentKind kind;
    std::string_view value_name; // empty for flags
    std::string_view help;
};

struct PossibleValue {
    std::string_view value;
    std::string_view help;
};

// arguments is a span over one of the arrays below; schema's `{}` gives an empty span, so its help
// lists only the global options and help.
struct Command {
    std::string_view name;
    std::string_view about;
    std::span<const Argument> arguments; // its own, in declaration order
};

inline constexpr std::string_view tool_name = "tallyrig";
inline constexpr std::string_view about =
    "The tallyrig command line: check, validate and list the budgets registered in "
    "budgets.yaml files.";
// Replaces `about` only in the long form of top-level help; its status numbers must agree with the
// constants in exit_status.hpp.
inline constexpr std::string_view long_about =
    "Register measurable budgets in budgets.yaml files and gate on them.\n"
    "\n"
    "Exit status: 0 when every selected budget is within; 1 when at least one is over and none "
    "errored; 3 when at least one measurement errored; 2 when the invocation or a budgets file "
    "is invalid, with nothing run.";

// For a positional, help_text renders value_name, not name, so the two are kept equal.
inline constexpr Argument paths = {"paths", "PATH", ArgumentKind::positional_list, "PATH",
                                   "Budgets files, or directories with --recursive. Defaults to "
                                   "./budgets.yaml"};
inline constexpr Argument recursive = {
    "recursive", "--recursive", ArgumentKind::flag, "",
    "Search directories for files named budgets.yaml, honouring .gitignore"};
inline constexpr Argument id = {
    "ids", "--id", ArgumentKind::option, "ID",
    "Keep only this budget (repeatable). An id no file registers is an error"};
inline constexpr Argument label = {
    "labels", "--label", ArgumentKind::option, "LABEL",
    "Keep budgets carrying at least one of these labels (repeatable)"};
inline constexpr Argument exclude_label = {
    "exclude_labels", "--exclude-label", ArgumentKind::option, "LABEL",
    "Drop budgets carrying any of these labels (repeatable)"};
// The range 1 to 10 in this help text is written out by hand, so changing most_confirm_runs means
// editing this text too.
inline constexpr Argument confirm = {
    "confirm", "--confirm", ArgumentKind::option, "N",
    "Measure a budget that comes out over up to N more times (N from 1 to 10), stopping at the "
    "first run within; it is over only if every run is. 0, the default, measures once"};
// The most re-runs --confirm may ask for.
inline constexpr unsigned most_confirm_runs = 10;

// The only argument whose help gains a default and possible values, because help_text matches its
// id.
inline constexpr Argument output = {"output", "--output", ArgumentKind::option, "OUTPUT",
                                    "How to print the result"};
inline constexpr Argument json = {"json", "--json", ArgumentKind::flag, "",
                                  "Shorthand for `--output json`"};
// Must be one of output_values; help prints it without checking.
inline constexpr std::string_view output_default = "text";
// Their order is the order of the "[possible values: text, json]" suffix and of the long-form
// listing.
inline constexpr std::array<PossibleValue, 2> output_values = {
    PossibleValue{"text", "One line per result, for a person"},
    PossibleValue{"json", "One JSON document on stdout, for a program"}};

// Accepted before and after the subcommand; listed after a subcommand's own.
inline constexpr std::array<Argument, 2> global_arguments = {output, json};

// list selects like check but measures nothing, so it lacks --confirm; validate takes only the
// file arguments.
inline constexpr std::array<Argument, 5> selecting_arguments = {paths, recursive, id, label,
                                                                exclude_label};
inline constexpr std::array<Argument, 6> check_arguments = {paths, recursive,     id,
                                                            label, exclude_label, confirm};
inline constexpr std::array<Argument, 2> file_arguments = {paths, recursive};

// Order here is the order of the Commands section, which render_help follows with a "help" row of
// its own.
inline constexpr std::array<Command, 4> commands = {
    Command{"check", "Measure every selected budget once and report actual, budget and headroom",
            check_arguments},
    Command{"validate", "Check the files' shape and id uniqueness; runs no command",
            file_arguments},
    Command{"list", "Report the selected budgets; runs no command", selecting_arguments},
    Command{
        "schema", "Print the JSON Schema bundle: budgets-file, check-report and list-report", {}},
};

inline constexpr std::string_view help_command_about =
    "Print this message or the help of the given subcommand";

} // namespace tallyrig::grammar
