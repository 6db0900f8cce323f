// The whole set of exit statuses, decided here and nowhere else.
#pragma once

#include "cli/command_line.hpp"

namespace tallyrig {
struct CheckReport;
}

namespace tallyrig::exit_status {

// Every selected budget within, or a report written, or help shown on request.
inline constexpr int success = 0;
// check: at least one budget over and none errored.
inline constexpr int over = 1;
// The command line was rejected, or loading or selecting failed; nothing ran.
inline constexpr int invalid = 2;
// check: a measurement errored; any subcommand: the report could not be written.
inline constexpr int failed = 3;
// A check that SIGINT, SIGTERM or SIGHUP stopped ends by that same signal
// instead of a status, so its caller sees 128 + the signal's number, as from
// any program the signal ended.

} // namespace tallyrig::exit_status

namespace tallyrig {

// failed when any result errored, otherwise over when any is over, otherwise
// success; an empty report is a success.
int check_exit_status(const CheckReport& report);

// success for help or the version the user asked for, invalid for a usage
// error and for no arguments at all.
int stop_exit_status(CliStopKind kind);

} // namespace tallyrig
