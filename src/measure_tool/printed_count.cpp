// Reads a command's printed number strictly: std::from_chars over the whole
// trimmed text, so a number with anything before or after it is not one.
#include "measure_tool/printed_count.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tallyrig {

std::expected<double, std::string> printed_number(std::string_view output,
                                                  std::string_view program) {
    const std::string text = lossy_utf8(output);
    const std::string_view trimmed = trim_white_space(text);
    const std::string refused = "the stdout of " + std::string(program) + " is not one number";
    if (trimmed.empty()) {
        return std::unexpected(refused + ": it printed nothing");
    }
    double value = 0;
    // A string of its own: from_chars reads a range, and stops at its end.
    const std::string number(trimmed);
    const char* begin = number.c_str();
    const char* end = begin + number.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        constexpr std::size_t quoted = 80;
        std::string shown(trimmed.substr(0, quoted));
        std::ranges::replace_if(
            shown, [](char c) { return c == '\n' || c == '\t' || c == '\r'; }, ' ');
        return std::unexpected(refused + ": '" + lossy_utf8(shown) +
                               (trimmed.size() > quoted ? "…'" : "'"));
    }
    return value;
}

std::uint64_t printed_lines(std::string_view output) {
    const auto feeds = static_cast<std::uint64_t>(std::ranges::count(output, '\n'));
    return feeds + (!output.empty() && output.back() != '\n' ? 1 : 0);
}

} // namespace tallyrig
