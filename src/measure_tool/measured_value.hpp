// A measure taken: the value (an exact count of bytes or lines, or a number
// of seconds or a printed number) and its short detail; and where it goes.
#pragma once

#include "measure_tool/measure_request.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace tallyrig {

struct MeasuredValue {
    std::variant<std::uint64_t, double> value;
    std::string detail;
};

// Why no value was measured: the one-line message, and the stop signal that
// ended the command (0 when none did), by which the tool is to end.
struct MeasureFailure {
    std::string message;
    int stop_signal = 0;
};

// Takes the measure `request` asks for.
std::expected<MeasuredValue, MeasureFailure> take_measure(const MeasureRequest& request);

// Writes `{"value": N, "detail": "..."}` to the file TALLYRIG_RESULT names
// when it is set, or the value alone and a line feed to standard output; the
// message of a write that failed.
std::expected<void, std::string> deliver_measure(const MeasuredValue& measured);

} // namespace tallyrig
