// Erasing is a carriage return and "erase to end of line", which every
// terminal that is not "dumb" knows. Widths count one column per code point.
#include "core/terminal/status_line_screen.hpp"

#include <utility>

namespace tallyrig {
namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

// The longest start of `text` that fits in `columns` columns, counting one
// column per code point and cutting none in two.
std::string_view fitted(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0U) != 0x80U) {
            if (used == columns) {
                return text.substr(0, i);
            }
            ++used;
        }
    }
    return text;
}

} // namespace

std::string StatusLineScreen::show(std::string_view text, std::size_t columns) {
    const std::string_view fit = fitted(text, columns > 0 ? columns - 1 : 0);
    if (fit == text_) {
        return {};
    }
    std::string out;
    if (drawn_) {
        out = erase_line;
        drawn_ = false;
    }
    text_ = fit;
    if (at_line_start_ && !text_.empty()) {
        out += text_;
        drawn_ = true;
    }
    return out;
}

std::string StatusLineScreen::hide() {
    text_.clear();
    if (!std::exchange(drawn_, false)) {
        return {};
    }
    return std::string(erase_line);
}

std::string StatusLineScreen::write(std::string_view chunk) {
    if (chunk.empty()) {
        return {};
    }
    std::string out;
    if (std::exchange(drawn_, false)) {
        out = erase_line;
    }
    out += chunk;
    at_line_start_ = chunk.back() == '\n';
    if (at_line_start_ && !text_.empty()) {
        out += text_;
        drawn_ = true;
    }
    return out;
}

std::string StatusLineScreen::end_half_line() {
    if (std::exchange(at_line_start_, true)) {
        return {};
    }
    std::string out = "\n";
    if (!text_.empty()) {
        out += text_;
        drawn_ = true;
    }
    return out;
}

} // namespace tallyrig
