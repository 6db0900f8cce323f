// What one invocation of tallyrig-measure asks for: the form, and the paths
// or the command it measures; or why the words are not such an invocation.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

enum class MeasureForm { size, gzip_size, count, cpu_time, max_rss };

struct MeasureRequest {
    MeasureForm form = MeasureForm::size;
    std::vector<std::string> paths;   // size and gzip-size: at least one
    std::vector<std::string> command; // count, cpu-time and max-rss: never empty
    bool lines = false;               // count --lines
};

// Why the parse stopped: help or the version was asked for (printed on
// standard output), or the words are wrong (a message for standard error).
enum class MeasureStopKind { help, version, usage_error };

struct MeasureStop {
    std::string text; // whole lines
    MeasureStopKind kind = MeasureStopKind::usage_error;
};

inline constexpr std::string_view measure_tool_name = "tallyrig-measure";

// `arguments` is the whole argument vector; its first element is the program path.
std::expected<MeasureRequest, MeasureStop>
parse_measure_request(std::span<const std::string> arguments);

} // namespace tallyrig
