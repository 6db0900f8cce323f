// Parses the argument vector with CLI11, declared from the grammar table.
//
// The global options --output and --json are declared on the tool and again
// on each subcommand rather than through CLI11's fall-through, which would
// also carry -V/--version into subcommands. Their "at most once" and "not
// together" rules are therefore judged here, over both places. Help screens
// are our own (help_text.cpp); CLI11 only tells which one was asked for, and
// -h or --help before the subcommand name asks for the tool's.
// Before CLI11 sees the words, "--option=value" becomes "--option" "value",
// so "--option=" is exactly "--option ''", and a flag written with "=" and a
// value, empty or not, is refused: a flag takes no value in any form.
// Only the subcommand the words name is declared (CLI11 spends more on
// declaring a subcommand and its options than on parsing them), so a start
// builds one subcommand, not all of them; a word that names none is refused
// as it would be among them all, since no other word is taken for one.
// CLI11 throws: every exception stops at this file's edge as a CliStop.
#include "cli/command_line.hpp"

#include "cli/grammar.hpp"
#include "cli/help_text.hpp"
#include "cli/nearest_word.hpp"
#include "core/util/text.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>

namespace tallyrig {
namespace {

// Where the parsed values of one command level land.
struct Level {
    CLI::App* app = nullptr;
    const grammar::Command* command = nullptr;
    CLI::Option* output = nullptr;
    CLI::Option* json = nullptr;
    std::string output_value;
    bool json_value = false;
    bool recursive = false;
    std::vector<std::string> paths;
    std::vector<std::string> ids;
    std::vector<std::string> labels;
    std::vector<std::string> exclude_labels;
    unsigned confirm_runs = 0;
};

const CLI::Validator utf8_only(
    [](std::string& value) -> std::string {
        return is_valid_utf8(value) ? std::string() : std::string("the value is not valid UTF-8");
    },
    "", "utf8");

// --confirm N: a whole number in digits from 0 to most_confirm_runs, so that
// "-1", "3x" and " 3" are refused rather than read as something else.
const CLI::Validator confirm_count(
    [](std::string& value) -> std::string {
        const bool digits = !value.empty() && value.size() <= 2 &&
                            std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
        if (digits && static_cast<unsigned>(std::stoul(value)) <= grammar::most_confirm_runs) {
            return std::string();
        }
        return "'" + value + "' is not a number of runs from 0 to " +
               std::to_string(grammar::most_confirm_runs);
    },
    "", "confirm_count");

void declare_globals(Level& level) {
    std::vector<std::string> values;
    values.reserve(grammar::output_values.size());
    for (const auto& value : grammar::output_values) {
        values.emplace_back(value.value);
    }
    level.output =
        level.app->add_option("--output", level.output_value, std::string(grammar::output.help))
            ->type_name(std::string(grammar::output.value_name))
            ->check(CLI::IsMember(values))
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    level.json = level.app->add_flag("--json", level.json_value, std::string(grammar::json.help))
                     ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                     ->disable_flag_override();
    level.json->excludes(level.output);
}

void declare_argument(Level& level, const grammar::Argument& argument) {
    CLI::App& app = *level.app;
    const std::string name(argument.name);
    const std::string help(argument.help);
    if (argument.id == grammar::paths.id) {
        app.add_option("paths", level.paths, help)->type_name(std::string(argument.value_name));
    } else if (argument.id == grammar::recursive.id) {
        app.add_flag(name, level.recursive, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
            ->disable_flag_override();
    } else if (argument.id == grammar::confirm.id) {
        app.add_option(name, level.confirm_runs, help)
            ->type_name(std::string(argument.value_name))
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
            ->check(confirm_count);
    } else {
        auto* target = argument.id == grammar::id.id      ? &level.ids
                       : argument.id == grammar::label.id ? &level.labels
                                                          : &level.exclude_labels;
        app.add_option(name, *target, help)
            ->type_name(std::string(argument.value_name))
            ->allow_extra_args(false)
            ->delimiter('\0')
            ->check(utf8_only);
    }
}

CliStop usage_error(const std::string& message, const grammar::Command* command) {
    std::string help_hint = "tallyrig ";
    if (command != nullptr) {
        help_hint += std::string(command->name) + " ";
    }
    return CliStop{"tallyrig: " + lossy_utf8(message) + "\n" + render_usage(command) +
                       "\nnext: run `" + help_hint + "--help` to see what it accepts\n",
                   OutputStream::stderr_stream, CliStopKind::usage_error};
}

CliStop help_display(const grammar::Command* command, HelpForm form) {
    return CliStop{render_help(command, form), OutputStream::stdout_stream, CliStopKind::help};
}

// The help CLI11 stopped for. -h or --help before the subcommand name is the
// tool's own, whatever follows; CLI11 would pass it on to the subcommand, and
// would let a --help anywhere win over it.
CliStop requested_help(const CLI::App& tool, const grammar::Command* subcommand, HelpForm form) {
    const bool tool_long_help = tool.get_help_all_ptr()->count() > 0;
    if (tool_long_help || tool.get_help_ptr()->count() > 0) {
        return help_display(nullptr, tool_long_help ? HelpForm::long_form : HelpForm::short_form);
    }
    return help_display(subcommand, form);
}

const grammar::Command* find_command(std::string_view name) {
    for (const auto& command : grammar::commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

constexpr std::string_view help_command_name = "help";
constexpr std::string_view short_help_flag = "-h";
constexpr std::string_view long_help_flag = "--help";
constexpr std::string_view short_version_flag = "-V";
constexpr std::string_view long_version_flag = "--version";

bool is_option_name(std::string_view word) {
    return word == grammar::output.name || word == grammar::id.name ||
           word == grammar::label.name || word == grammar::exclude_label.name ||
           word == grammar::confirm.name;
}

// Whether words[i] is the value of the option before it: those options take
// the next word whatever it is, so "--id --" names the id "--".
bool is_option_value(const std::vector<std::string>& words, std::size_t i) {
    return i > 0 && is_option_name(words[i - 1]);
}

// The names CLI11 knows at one command level: the options that take the next
// word as their value, and the flags.
struct LevelNames {
    std::vector<std::string_view> options;
    std::vector<std::string_view> flags;
};

// `subcommand` is empty for the tool itself, before any subcommand name.
LevelNames names_at(std::string_view subcommand) {
    LevelNames names{{}, {short_help_flag, long_help_flag}};
    if (subcommand == help_command_name) {
        return names;
    }
    auto add = [&names](const grammar::Argument& argument) {
        if (argument.kind == grammar::ArgumentKind::option) {
            names.options.push_back(argument.name);
        } else if (argument.kind == grammar::ArgumentKind::flag) {
            names.flags.push_back(argument.name);
        }
    };
    if (const grammar::Command* command = find_command(subcommand)) {
        std::ranges::for_each(command->arguments, add);
    } else {
        names.flags.insert(names.flags.end(), {short_version_flag, long_version_flag});
    }
    std::ranges::for_each(grammar::global_arguments, add);
    return names;
}

// A word starting with "-" that names nothing at the level it was given at,
// and that level's subcommand (empty for the tool's own level).
struct UnknownOption {
    std::string name; // without any "=value"
    std::string_view subcommand;
};

// The words CLI11 is to parse, and the paths after a lone "--": CLI11 2.1
// drops such values when the path list already holds some, so they are kept
// apart and appended after the parse. The first unknown option is noted for
// the suggestion of a usage error.
struct PreparedWords {
    std::vector<std::string> words;
    std::string_view subcommand; // the word CLI11 takes for it; empty for none
    std::vector<std::string> paths_after_separator;
    bool has_separator = false;
    std::optional<UnknownOption> unknown_option;
};

// Spells "--option=value" as "--option" "value" for every option of the
// grammar, since CLI11 reads "--id=" as a bare "--id" and takes the next word
// as its value; and refuses a flag given a value with "=", which CLI11 takes
// as the flag when the value is empty or "true". Each word is judged at the
// level CLI11 parses it: the tool's before the subcommand name, the
// subcommand's after it. An option's value and everything after a lone "--"
// stay as given.
std::expected<PreparedWords, CliStop> prepare_words(std::span<const std::string> arguments) {
    PreparedWords prepared;
    std::string_view subcommand;
    LevelNames names = names_at(subcommand);
    bool next_is_value = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (next_is_value) {
            next_is_value = false;
            prepared.words.push_back(word);
            continue;
        }
        if (word == "--") {
            prepared.paths_after_separator.assign(
                arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            prepared.has_separator = true;
            break;
        }
        const std::size_t equals = word.find('=');
        if (word.starts_with('-') && equals != std::string::npos) {
            const std::string name = word.substr(0, equals);
            const std::string value = word.substr(equals + 1);
            if (std::ranges::find(names.flags, name) != names.flags.end()) {
                return std::unexpected(usage_error("unexpected value '" + value + "' for '" + name +
                                                       "': it takes none",
                                                   find_command(subcommand)));
            }
            if (is_option_name(name)) {
                prepared.words.push_back(name);
                prepared.words.push_back(value);
                continue;
            }
        }
        if (std::ranges::find(names.options, word) != names.options.end()) {
            next_is_value = true;
        } else if (word.starts_with('-') && word != "-" && !prepared.unknown_option &&
                   std::ranges::find(names.flags, word.substr(0, equals)) == names.flags.end() &&
                   !is_option_name(word.substr(0, equals))) {
            prepared.unknown_option = UnknownOption{word.substr(0, equals), subcommand};
        } else if (subcommand.empty() && (word == help_command_name || find_command(word))) {
            subcommand = word;
            names = names_at(subcommand);
        }
        prepared.words.push_back(word);
    }
    prepared.subcommand = subcommand;
    return prepared;
}

// "; did you mean 'check'?" when some of `candidates` is near `word`, else "".
std::string did_you_mean(std::string_view word, std::span<const std::string_view> candidates) {
    const std::vector<std::string_view> nearest = nearest_words(word, candidates);
    if (nearest.empty()) {
        return "";
    }
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        text += i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ";
        text += "'" + std::string(nearest[i]) + "'";
    }
    return text + "?";
}

// The message for a word that is no subcommand, with the nearest names.
std::string unrecognized_subcommand(const std::string& word) {
    std::vector<std::string_view> names;
    names.reserve(grammar::commands.size() + 1);
    for (const auto& command : grammar::commands) {
        names.push_back(command.name);
    }
    names.push_back(help_command_name);
    return "unrecognized subcommand '" + word + "'" + did_you_mean(word, names);
}

// The nearest of the long options and flags the level of `unknown` accepts.
std::string option_suggestion(const UnknownOption& unknown) {
    const LevelNames names = names_at(unknown.subcommand);
    std::vector<std::string_view> long_names;
    for (const auto* list : {&names.options, &names.flags}) {
        std::ranges::copy_if(*list, std::back_inserter(long_names),
                             [](std::string_view name) { return name.starts_with("--"); });
    }
    return did_you_mean(unknown.name, long_names);
}

// CLI11's message, except where its words would mislead: a subcommand name
// that is not one ("chec"), which CLI11 reports as a missing subcommand. An
// unknown subcommand or option is followed by the nearest known names.
std::string usage_message(const CLI::ParseError& error, const PreparedWords& prepared) {
    const std::vector<std::string>& words = prepared.words;
    std::string message = error.what();
    if (error.get_name() == "RequiredError") {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!is_option_value(words, i) && !words[i].starts_with("-")) {
                return unrecognized_subcommand(words[i]);
            }
        }
    }
    // Not by name: CLI11 names a subcommand's ExtrasError after the subcommand.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && prepared.unknown_option) {
        message += option_suggestion(*prepared.unknown_option);
    }
    return message;
}

} // namespace

std::expected<Cli, CliStop> parse_command_line(std::span<const std::string> arguments) {
    if (arguments.size() <= 1) {
        return std::unexpected(CliStop{render_help(nullptr, HelpForm::short_form),
                                       OutputStream::stderr_stream,
                                       CliStopKind::help_for_no_arguments});
    }

    CLI::App app{std::string(grammar::about), std::string(grammar::tool_name)};
    app.set_help_flag(std::string(short_help_flag), "Print help");
    app.set_help_all_flag(std::string(long_help_flag), "Print help");
    app.set_version_flag(std::string(short_version_flag) + "," + std::string(long_version_flag),
                         std::string(grammar::tool_name) + " " + TALLYRIG_VERSION);
    app.require_subcommand(1);

    auto prepared = prepare_words(arguments);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }

    auto top = std::make_unique<Level>();
    top->app = &app;
    declare_globals(*top);

    std::unique_ptr<Level> sub_level;
    if (const grammar::Command* command = find_command(prepared->subcommand)) {
        sub_level = std::make_unique<Level>();
        sub_level->command = command;
        sub_level->app =
            app.add_subcommand(std::string(command->name), std::string(command->about));
        for (const auto& argument : command->arguments) {
            declare_argument(*sub_level, argument);
        }
        declare_globals(*sub_level);
    }
    std::vector<std::string> help_topic;
    CLI::App* help_command = nullptr;
    if (prepared->subcommand == help_command_name) {
        help_command = app.add_subcommand(std::string(help_command_name),
                                          std::string(grammar::help_command_about));
        help_command->add_option("command", help_topic)->expected(0, 1);
    }
    const std::vector<std::string>& words = prepared->words;
    // CLI11 wants the arguments reversed, without the program path.
    std::vector<std::string> reversed(words.rbegin(), words.rend());

    const grammar::Command* selected = nullptr;
    auto selected_command = [&]() -> const grammar::Command* {
        return sub_level && sub_level->app->parsed() ? sub_level->command : nullptr;
    };
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(requested_help(app, selected_command(), HelpForm::short_form));
    } catch (const CLI::CallForAllHelp&) {
        return std::unexpected(requested_help(app, selected_command(), HelpForm::long_form));
    } catch (const CLI::CallForVersion& version) {
        return std::unexpected(CliStop{std::string(version.what()) + "\n",
                                       OutputStream::stdout_stream, CliStopKind::version});
    } catch (const CLI::ParseError& error) {
        return std::unexpected(usage_error(usage_message(error, *prepared), selected_command()));
    }

    if (help_command != nullptr && help_command->parsed()) {
        const grammar::Command* topic = nullptr;
        if (!help_topic.empty()) {
            topic = find_command(help_topic.front());
            if (topic == nullptr) {
                return std::unexpected(
                    usage_error(unrecognized_subcommand(help_topic.front()), nullptr));
            }
        }
        return std::unexpected(help_display(topic, HelpForm::long_form));
    }

    selected = selected_command();
    Level& sub = *sub_level;
    if (prepared->has_separator) {
        const bool accepts_paths = std::any_of(
            selected->arguments.begin(), selected->arguments.end(),
            [](const grammar::Argument& argument) { return argument.id == grammar::paths.id; });
        const auto& paths_after_separator = prepared->paths_after_separator;
        if (!accepts_paths && !paths_after_separator.empty()) {
            return std::unexpected(usage_error(
                "unexpected argument '" + paths_after_separator.front() + "'", selected));
        }
        sub.paths.insert(sub.paths.end(), paths_after_separator.begin(),
                         paths_after_separator.end());
    }
    const std::size_t output_count = top->output->count() + sub.output->count();
    const std::size_t json_count = top->json->count() + sub.json->count();
    if (output_count > 1) {
        return std::unexpected(usage_error("--output was given more than once", selected));
    }
    if (json_count > 1) {
        return std::unexpected(usage_error("--json was given more than once", selected));
    }
    if (output_count > 0 && json_count > 0) {
        return std::unexpected(usage_error("--json cannot be used with --output", selected));
    }

    Cli cli;
    const std::string& output_value =
        sub.output->count() > 0 ? sub.output_value : top->output_value;
    cli.output = output_value == "json" ? OutputFormat::json : OutputFormat::text;
    cli.json = json_count > 0;

    Files files{{sub.paths.begin(), sub.paths.end()}, sub.recursive};
    SelectedFiles selected_files{files, SelectArgs{sub.ids, sub.labels, sub.exclude_labels}};
    if (selected->name == "check") {
        cli.subcommand = CheckCommand{selected_files, sub.confirm_runs};
    } else if (selected->name == "validate") {
        cli.subcommand = ValidateCommand{files};
    } else if (selected->name == "list") {
        cli.subcommand = ListCommand{selected_files};
    } else {
        cli.subcommand = SchemaCommand{};
    }
    return cli;
}

} // namespace tallyrig
