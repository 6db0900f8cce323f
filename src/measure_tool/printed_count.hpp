// What count reads from a command's standard output: the one number it
// printed, or how many lines it printed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tallyrig {

// The output, white space trimmed, read whole as one finite decimal number
// ("42", "-3", "12.5", "1e3"); anything else, such as "42 warnings", "0x10",
// "nan" or nothing at all, is refused with a message that quotes it.
std::expected<double, std::string> printed_number(std::string_view output,
                                                  std::string_view program);

// The lines of `output`: its line feeds, and one more for a last line that
// has none.
std::uint64_t printed_lines(std::string_view output);

} // namespace tallyrig
