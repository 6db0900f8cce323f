// The tool's standard error, shared by the main thread's notices and the
// output readers of running commands: every write is one whole chunk taken
// under one process-wide lock, so chunks interleave but never split.
#pragma once

#include <string_view>

namespace tallyrig {

// Writes `bytes` whole to standard error under the lock; failures are ignored.
void write_standard_error(std::string_view bytes);

} // namespace tallyrig
