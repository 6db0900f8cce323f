// Formats doubles from std::to_chars' shortest round-trip digits. The layout
// is our own because neither printf nor to_chars offers the two required
// shapes: printf's %g loses digits, and to_chars switches to exponent form by
// its own rule, not ours.
#include "core/util/double_text.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace tallyrig {
namespace {

// A finite non-zero magnitude as significant digits d1 d2 ... (no trailing
// zeros) and the decimal exponent of d1: value = d1.d2d3... x 10^exponent.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');

    ShortestDigits shortest;
    for (char c : text.substr(0, e)) {
        if (c != '.') {
            shortest.digits += c;
        }
    }
    while (shortest.digits.size() > 1 && shortest.digits.back() == '0') {
        shortest.digits.pop_back();
    }
    std::string_view exponent_text = text.substr(e + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                    shortest.exponent);
    return shortest;
}

// Digits placed around the decimal point; `whole_suffix` is appended when no
// digit falls after the point ("" for the display form, ".0" for JSON).
std::string positional(const ShortestDigits& s, std::string_view whole_suffix) {
    const int count = static_cast<int>(s.digits.size());
    if (s.exponent < 0) {
        return "0." + std::string(static_cast<std::size_t>(-s.exponent - 1), '0') + s.digits;
    }
    if (count <= s.exponent + 1) {
        return s.digits + std::string(static_cast<std::size_t>(s.exponent + 1 - count), '0') +
               std::string(whole_suffix);
    }
    const auto point = static_cast<std::size_t>(s.exponent) + 1;
    return s.digits.substr(0, point) + "." + s.digits.substr(point);
}

std::string exponential(const ShortestDigits& s) {
    std::string text(1, s.digits.front());
    if (s.digits.size() > 1) {
        text += "." + s.digits.substr(1);
    }
    text += s.exponent < 0 ? "e-" : "e+";
    text += std::to_string(std::abs(s.exponent));
    return text;
}

} // namespace

std::string display_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) {
        return sign + "inf";
    }
    if (value == 0.0) {
        return sign + "0";
    }
    return sign + positional(shortest_digits(std::fabs(value)), "");
}

std::string json_double(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) {
        return sign + "0.0";
    }
    const ShortestDigits shortest = shortest_digits(std::fabs(value));
    if (shortest.exponent >= -5 && shortest.exponent <= 15) {
        return sign + positional(shortest, ".0");
    }
    return sign + exponential(shortest);
}

} // namespace tallyrig
