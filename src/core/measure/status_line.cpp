// The status line's state lives on the one thread that runs commands and
// writes standard error, so it needs no lock. Its width is asked of the
// terminal at every draw, so a resized window is followed. Erasing is a
// carriage return and "erase to end of line", which every terminal that is
// not "dumb" knows.
#include "core/measure/status_line.hpp"

#include "core/measure/standard_error.hpp"

#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace tallyrig {
namespace {

constexpr std::string_view erase_line = "\r\x1b[K";
constexpr std::size_t fallback_columns = 80;
constexpr auto tick = std::chrono::milliseconds(250);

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

struct LiveStatus {
    StatusLineScreen screen;
    StatusText text;
    std::chrono::steady_clock::time_point due;
};

std::optional<LiveStatus>& live_status() {
    static std::optional<LiveStatus> live;
    return live;
}

std::size_t terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return fallback_columns;
}

// Renders the line for now; the screen writes it only when it changed.
void redraw(LiveStatus& live) {
    const auto now = std::chrono::steady_clock::now();
    live.due = now + tick;
    write_standard_error_unframed(live.screen.show(live.text(now), terminal_columns()));
}

} // namespace

bool status_line_wanted() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::string_view(term) != "dumb";
}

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

void set_status_line(StatusText text) {
    std::optional<LiveStatus>& live = live_status();
    if (!live) {
        live.emplace();
    }
    live->text = std::move(text);
    redraw(*live);
}

void clear_status_line() {
    std::optional<LiveStatus>& live = live_status();
    if (!live) {
        return;
    }
    const std::string erased = live->screen.hide();
    live.reset();
    write_standard_error_unframed(erased);
}

bool status_line_live() {
    return live_status().has_value();
}

std::optional<std::chrono::steady_clock::time_point> status_line_due() {
    const std::optional<LiveStatus>& live = live_status();
    if (!live) {
        return std::nullopt;
    }
    return live->due;
}

void tick_status_line() {
    std::optional<LiveStatus>& live = live_status();
    if (live && std::chrono::steady_clock::now() >= live->due) {
        redraw(*live);
    }
}

void end_half_line_of_ended_command() {
    if (std::optional<LiveStatus>& live = live_status()) {
        write_standard_error_unframed(live->screen.end_half_line());
    }
}

std::string around_status_line(std::string_view chunk) {
    std::optional<LiveStatus>& live = live_status();
    if (!live) {
        return std::string(chunk);
    }
    return live->screen.write(chunk);
}

} // namespace tallyrig
