// Every writer of standard error runs on the one thread that runs commands
// (see the child watch), so a chunk is written whole without a lock, and the
// status line's state needs none either. Its width is asked of the terminal
// at every draw, so a resized window is followed.
#include "core/terminal/standard_error.hpp"

#include "core/terminal/status_line_screen.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace tallyrig {
namespace {

constexpr std::size_t fallback_columns = 80;
constexpr auto tick = std::chrono::milliseconds(250);

// Writes `bytes` whole, retrying interrupted and short writes.
void write_whole(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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
    write_whole(live.screen.show(live.text(now), terminal_columns()));
}

} // namespace

void write_standard_error(std::string_view bytes) {
    std::optional<LiveStatus>& live = live_status();
    if (!live) {
        write_whole(bytes);
        return;
    }
    write_whole(live->screen.write(bytes));
}

bool status_line_wanted() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::string_view(term) != "dumb";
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
    write_whole(erased);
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
        write_whole(live->screen.end_half_line());
    }
}

} // namespace tallyrig
