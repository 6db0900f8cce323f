// The tool's standard error, shared by its own notices, the output of the
// commands it runs and, on a terminal, the status line of a check: every
// write is one whole chunk, so chunks follow one another but never split,
// and the status line is erased before a chunk and drawn again after it.
#pragma once

#include <string_view>

namespace tallyrig {

// Writes `bytes` whole to standard error; failures are ignored.
void write_standard_error(std::string_view bytes);

// Writes the status line's own bytes, which it must not frame again.
void write_standard_error_unframed(std::string_view bytes);

} // namespace tallyrig
