// The status line's bytes: erased before other output, drawn again only at
// the start of a line, cut to the terminal's width.
#include "core/terminal/status_line_screen.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

constexpr const char* erase = "\r\x1b[K";

TEST(StatusLineScreen, FramesOtherOutputAndKeepsHalfLinesWhole) {
    StatusLineScreen screen;
    EXPECT_EQ(screen.show("[1/2] build 0s", 80), "[1/2] build 0s");
    // A whole line: the status line goes, the line is written, it comes back.
    EXPECT_EQ(screen.write("compiling\n"), erase + std::string("compiling\n[1/2] build 0s"));
    // A new text replaces the drawn one.
    EXPECT_EQ(screen.show("[1/2] build 1s", 80), erase + std::string("[1/2] build 1s"));
    // The same text again changes nothing on screen, so nothing is written.
    EXPECT_EQ(screen.show("[1/2] build 1s", 80), "");
    // Half a line: nothing may be drawn after it, or it would be erased.
    EXPECT_EQ(screen.write("linking "), erase + std::string("linking "));
    EXPECT_EQ(screen.show("[1/2] build 2s", 80), "");
    EXPECT_EQ(screen.write("..."), "...");
    // The line ends: the status line is back, with its latest text.
    EXPECT_EQ(screen.write("done\n"), "done\n[1/2] build 2s");
    // An empty chunk writes nothing at all.
    EXPECT_EQ(screen.write(""), "");
    EXPECT_EQ(screen.hide(), erase);
    EXPECT_EQ(screen.hide(), "");
    EXPECT_EQ(screen.write("after\n"), "after\n");
}

TEST(StatusLineScreen, NothingIsLeftWhenItEndsMidLine) {
    StatusLineScreen screen;
    EXPECT_EQ(screen.write("no newline"), "no newline");
    EXPECT_EQ(screen.show("[1/1] x 0s", 80), "");
    EXPECT_EQ(screen.hide(), ""); // never drawn, so nothing to erase
}

TEST(StatusLineScreen, AHalfLineIsEndedOnceItsWriterIsDone) {
    StatusLineScreen screen;
    EXPECT_EQ(screen.show("[1/2] a 3s", 80), "[1/2] a 3s");
    EXPECT_EQ(screen.write("1 2 3"), erase + std::string("1 2 3"));
    EXPECT_EQ(screen.show("[2/2] b 0s", 80), "");
    // The command ended mid-line: the line is ended and the status line is
    // back with its latest text; after that, output starts a line of its own.
    EXPECT_EQ(screen.end_half_line(), "\n[2/2] b 0s");
    EXPECT_EQ(screen.end_half_line(), "");
    EXPECT_EQ(screen.write("next\n"), erase + std::string("next\n[2/2] b 0s"));
    // At the start of a line there is nothing to end.
    EXPECT_EQ(screen.end_half_line(), "");
}

TEST(StatusLineScreen, TextIsCutToLeaveTheLastColumnFree) {
    const struct {
        const char* name;
        std::string text;
        std::size_t columns;
        std::string shown;
    } cases[] = {
        {"fits", "abc", 4, "abc"},
        {"cut", "abcdef", 4, "abc"},
        {"no columns", "abc", 0, ""},
        {"a code point is never cut in two", "a\xC3\xA9\xC3\xA9z", 4, "a\xC3\xA9\xC3\xA9"},
        {"cut before a multi-byte code point", "ab\xE2\x80\xA6", 3, "ab"},
    };
    for (const auto& c : cases) {
        StatusLineScreen screen;
        EXPECT_EQ(screen.show(c.text, c.columns), c.shown) << c.name;
        EXPECT_EQ(screen.text(), c.shown) << c.name;
    }
}

} // namespace
} // namespace tallyrig
