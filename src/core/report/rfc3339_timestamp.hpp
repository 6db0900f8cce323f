// Timestamps as RFC 3339 text in UTC: "YYYY-MM-DDTHH:MM:SSZ", with a fraction
// of 3, 6 or 9 digits only when the second has one, the fewest that hold it
// exactly. A year outside 0..9999 carries its sign and at least four digits.
#pragma once

#include "core/report/timestamp.hpp"

#include <string>

namespace tallyrig {

std::string rfc3339_timestamp(const Timestamp& instant);

} // namespace tallyrig
