// The tool's standard error, shared by its own notices and the output of the
// commands it runs: every write is one whole chunk, so chunks follow one
// another but never split.
#pragma once

#include <string_view>

namespace tallyrig {

// Writes `bytes` whole to standard error; failures are ignored.
void write_standard_error(std::string_view bytes);

} // namespace tallyrig
