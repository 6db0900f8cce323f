// The one status line a check keeps at the bottom of a terminal while it
// measures, and how it shares standard error with everything else written
// there. The line is erased before any other bytes go out and drawn again
// after them, in the same write, so the commands' output and the tool's
// notices read exactly as they would without it. It is drawn only while the
// cursor stands at the start of a line: a command that leaves half a line
// keeps it until its next line break, or until the command has ended, when
// the line is ended for it. Nothing of it is written when standard error is
// not a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallyrig {

// Whether a status line belongs on standard error: it is a terminal, and
// TERM names one that can erase a line (set, and not "dumb").
bool status_line_wanted();

// The bytes that keep the line on screen, apart from any descriptor so they
// can be checked: each call answers what to write, in one write.
class StatusLineScreen {
  public:
    // Puts `text` on the line, cut to fit in `columns` (one column is left
    // free so the terminal never wraps it); drawn now when the cursor is at
    // the start of a line, else once a later write ends one. Nothing when
    // the cut text is the one already there.
    std::string show(std::string_view text, std::size_t columns);

    // Erases the line and forgets it.
    std::string hide();

    // `chunk` of other output, with the line erased before it and drawn
    // again after it when it ends a line.
    std::string write(std::string_view chunk);

    // Ends the half line other output left, if any, and draws the line
    // after it: for when whatever wrote that half line is done.
    std::string end_half_line();

    // The text as drawn (cut to fit), empty when there is none.
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool drawn_ = false;
    bool at_line_start_ = true;
};

// The text of the line at a moment; the check run sets it.
using StatusText = std::function<std::string(std::chrono::steady_clock::time_point)>;

// Shows `text` on standard error from now on; for a run that found
// status_line_wanted() true.
void set_status_line(StatusText text);

// Erases the line for good: nothing of it is left on screen.
void clear_status_line();

// Whether a line is kept: set_status_line was called on a terminal and
// clear_status_line not yet.
bool status_line_live();

// When the line should be looked at again (it may tick), while one is shown.
std::optional<std::chrono::steady_clock::time_point> status_line_due();

// Redraws the line when its text has changed since it was drawn.
void tick_status_line();

// A command has ended: a half line it left is ended and the line drawn
// again, so neither the line nor the next output is glued to it.
void end_half_line_of_ended_command();

// `chunk` framed by the line for one write: erased before, drawn after. The
// chunk unchanged while no line is shown.
std::string around_status_line(std::string_view chunk);

} // namespace tallyrig
