// Lays out help screens. The short form puts each argument on one line with
// its help beside it; the long form gives each argument its own paragraph and
// explains every possible value of --output. Both show value names, the
// default and the possible values.
#include "cli/help_text.hpp"

#include <algorithm>
#include <vector>

namespace tallyrig {
namespace {

using grammar::Argument;
using grammar::ArgumentKind;

// One row of a section: the short form prints left, help and short_suffix; the long form prints
// left and help, then each long_details entry as its own paragraph.
struct HelpEntry {
    std::string left;                      // "--id <ID>", "-h, --help", "check"
    std::string help;                      // one-line help
    std::vector<std::string> long_details; // extra paragraphs of the long form
    std::string short_suffix;              // " [default: text] [possible values: text, json]"
};

// Flags and options get four leading spaces so their "--" lines up with the "--" of "-h, --help"
// and "-V, --version"; for example "    --id <ID>".
std::string argument_left(const Argument& argument) {
    switch (argument.kind) {
    case ArgumentKind::positional_list:
        return "[" + std::string(argument.value_name) + "]...";
    case ArgumentKind::flag:
        return "    " + std::string(argument.name);
    case ArgumentKind::option:
        return "    " + std::string(argument.name) + " <" + std::string(argument.value_name) + ">";
    }
    // Reached only by a value outside the enumerators the switch covers.
    return "";
}

HelpEntry argument_entry(const Argument& argument) {
    HelpEntry entry{argument_left(argument), std::string(argument.help), {}, {}};
    // Only --output gets extra text. For text and json, values becomes "text, json" and listing
    // becomes "Possible values:\n- text: ...\n- json: ...".
    if (argument.id == grammar::output.id) {
        std::string values;
        std::string listing = "Possible values:";
        for (const auto& possible : grammar::output_values) {
            values += (values.empty() ? "" : ", ") + std::string(possible.value);
            listing += "\n- " + std::string(possible.value) + ": " + std::string(possible.help);
        }
        entry.short_suffix = " [default: " + std::string(grammar::output_default) +
                             "] [possible values: " + values + "]";
        entry.long_details = {listing, "[default: " + std::string(grammar::output_default) + "]"};
    }
    return entry;
}

// Puts width spaces before the text and after every line feed, so multi-line details such as the
// possible-values listing stay aligned under their argument.
std::string indent(const std::string& text, std::size_t width) {
    std::string out(width, ' ');
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out += std::string(width, ' ');
        }
    }
    return out;
}

std::string render_section(std::string_view title, const std::vector<HelpEntry>& entries,
                           HelpForm form) {
    std::string text = std::string(title) + ":\n";
    // The short form pads every left part to the longest one plus two spaces. For example, with "
    // --recursive" (15) and "-h, --help" (10), width is 15 and "-h, --help" is followed by 7
    // spaces.
    if (form == HelpForm::short_form) {
        std::size_t width = 0;
        for (const auto& entry : entries) {
            width = std::max(width, entry.left.size());
        }
        for (const auto& entry : entries) {
            text += "  " + entry.left + std::string(width - entry.left.size() + 2, ' ') +
                    entry.help + entry.short_suffix + "\n";
        }
        return text;
    }
    // The long form puts the left part on its own line, with help and each detail indented by ten
    // spaces.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        text += "  " + entry.left + "\n" + indent(entry.help, 10) + "\n";
        for (const auto& detail : entry.long_details) {
            text += "\n" + indent(detail, 10) + "\n";
        }
        // A blank line separates an entry that had detail paragraphs from the next one, but none
        // follows the last entry.
        if (!entry.long_details.empty() && i + 1 < entries.size()) {
            text += "\n";
        }
    }
    return text;
}

// Order: the command's own non-positional arguments in declaration order, then the globals, then
// help. Version appears only at the top level, where command is null.
std::vector<HelpEntry> option_entries(const grammar::Command* command, HelpForm form) {
    std::vector<HelpEntry> entries;
    if (command != nullptr) {
        for (const auto& argument : command->arguments) {
            if (argument.kind != ArgumentKind::positional_list) {
                entries.push_back(argument_entry(argument));
            }
        }
    }
    for (const auto& argument : grammar::global_arguments) {
        entries.push_back(argument_entry(argument));
    }
    entries.push_back(HelpEntry{"-h, --help",
                                form == HelpForm::short_form
                                    ? "Print help (see more with '--help')"
                                    : "Print help (see a summary with '-h')",
                                {},
                                {}});
    if (command == nullptr) {
        entries.push_back(HelpEntry{"-V, --version", "Print version", {}, {}});
    }
    return entries;
}

} // namespace

// For example, "Usage: tallyrig [OPTIONS] <COMMAND>" at the top level and "Usage: tallyrig check
// [OPTIONS] [PATH]..." for check.
std::string render_usage(const grammar::Command* command) {
    std::string usage = "Usage: " + std::string(grammar::tool_name);
    if (command == nullptr) {
        return usage + " [OPTIONS] <COMMAND>";
    }
    usage += " " + std::string(command->name) + " [OPTIONS]";
    for (const auto& argument : command->arguments) {
        if (argument.kind == ArgumentKind::positional_list) {
            usage += " [" + std::string(argument.value_name) + "]...";
        }
    }
    return usage;
}

// Layout: the about text, the usage line, then either Commands (top level) or Arguments
// (subcommand), and finally Options.
std::string render_help(const grammar::Command* command, HelpForm form) {
    std::string text;
    if (command == nullptr) {
        text += std::string(form == HelpForm::short_form ? grammar::about : grammar::long_about);
    } else {
        text += std::string(command->about);
    }
    text += "\n\n" + render_usage(command) + "\n\n";

    if (command == nullptr) {
        std::vector<HelpEntry> subcommands;
        subcommands.reserve(grammar::commands.size() + 1);
        for (const auto& sub : grammar::commands) {
            subcommands.push_back(HelpEntry{std::string(sub.name), std::string(sub.about), {}, {}});
        }
        subcommands.push_back(HelpEntry{"help", std::string(grammar::help_command_about), {}, {}});
        // Commands always uses the one-line layout, even inside long help.
        text += render_section("Commands", subcommands, HelpForm::short_form) + "\n";
    } else {
        std::vector<HelpEntry> positionals;
        for (const auto& argument : command->arguments) {
            if (argument.kind == ArgumentKind::positional_list) {
                positionals.push_back(argument_entry(argument));
            }
        }
        // schema has no positionals, so its help has no Arguments section.
        if (!positionals.empty()) {
            text += render_section("Arguments", positionals, form) + "\n";
        }
    }
    text += render_section("Options", option_entries(command, form), form);
    return text;
}

} // namespace tallyrig
