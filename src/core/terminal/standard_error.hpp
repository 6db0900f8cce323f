// The tool's standard error, shared by its own notices, the output of the
// commands it runs and, on a terminal, the status line of a check: every
// write is one whole chunk, so chunks follow one another but never split.
// While a status line is kept, it is erased before each chunk and drawn
// again after it (see StatusLineScreen); nothing of it is written when
// standard error is not a terminal.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallyrig {

// Writes `bytes` whole to standard error, framed by the status line when
// one is kept; failures are ignored.
void write_standard_error(std::string_view bytes);

// Whether a status line belongs on standard error: it is a terminal, and
// TERM names one that can erase a line (set, and not "dumb").
bool status_line_wanted();

// The text of the line at a moment.
using StatusText = std::function<std::string(std::chrono::steady_clock::time_point)>;

// Shows `text` from now on; for a run that found status_line_wanted() true.
void set_status_line(StatusText text);

// Erases the line for good: nothing of it is left on screen.
void clear_status_line();

// When the line should be looked at again (it may tick), while one is kept.
std::optional<std::chrono::steady_clock::time_point> status_line_due();

// Redraws the line when its text has changed since it was drawn.
void tick_status_line();

// A command has ended: a half line it left is ended and the line drawn
// again, so neither the line nor the next output is glued to it.
void end_half_line_of_ended_command();

} // namespace tallyrig
