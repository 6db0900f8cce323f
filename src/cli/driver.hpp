// The process entry: parse, load, run the subcommand, write the one report,
// and turn the outcome into the exit status.
#pragma once

#include <span>
#include <string>

namespace tallyrig {

// Ignores SIGPIPE and opens any closed descriptor 0, 1 or 2 on /dev/null, so
// a write to a gone reader fails with EPIPE and a closed stdout swallows the
// report instead of landing in some other file the process opens.
void prepare_process();

// Runs one invocation; `arguments` is the whole argument vector. Answers the exit status.
int run_tool(std::span<const std::string> arguments);

} // namespace tallyrig
