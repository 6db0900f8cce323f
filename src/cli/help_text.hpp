// Help screens rendered from the grammar: a short form for -h and a long form
// for --help and `tallyrig help`, for the tool or for one subcommand.
#pragma once

#include "cli/grammar.hpp"

#include <string>

namespace tallyrig {

enum class HelpForm { short_form, long_form };

// `command` is null for the top-level command.
std::string render_help(const grammar::Command* command, HelpForm form);

// The one-line usage of the tool or of a subcommand, "Usage: tallyrig ...".
std::string render_usage(const grammar::Command* command);

} // namespace tallyrig
