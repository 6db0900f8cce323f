// The bytes that keep one status line at the bottom of a terminal while
// other output goes by, apart from any descriptor so they can be checked.
// The line is erased before any other bytes and drawn again after them, in
// the same write, so that output reads exactly as it would without it. It is
// drawn only while the cursor stands at the start of a line: a writer that
// leaves half a line keeps it until its next line break, or until it is
// done, when the line is ended for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyrig {

// Each call answers what to write, in one write.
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

} // namespace tallyrig
