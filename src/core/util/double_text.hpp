// The two ways the tool writes a double: the display form of messages and
// text reports (positional, never an exponent) and the JSON form of reports
// (".0" for whole numbers, exponent form outside 1e-5 .. 1e16).
//
// Both start from the shortest digit string that reads back as the same
// double, so either form parses back to exactly the value it was made from.
#pragma once

#include <string>

namespace tallyrig {

// 5 -> "5", 2.5 -> "2.5", 1e21 -> "1" and 21 zeros, 1e-7 -> "0.0000001",
// -0.0 -> "-0", NaN -> "NaN", infinities -> "inf" / "-inf".
std::string display_double(double value);

// 5 -> "5.0", 1e16 -> "1e+16", 1.5e-7 -> "1.5e-7", -0.0 -> "-0.0",
// NaN and infinities -> "null".
std::string json_double(double value);

} // namespace tallyrig
