// The stderr tail as messages show it.
#include "core/process/stderr_tail.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// Each row carries a name that is streamed on failure. Blank lines are dropped and the remaining
// lines are trimmed, including Unicode spaces. They are joined with " | ". Tab, escape and C1
// controls each become a space.
TEST(StderrTail, Rendering) {
    const struct {
        const char* name;
        std::string bytes;
        bool truncated;
        std::string tail;
    } cases[] = {
        {"empty", "", false, ""},
        {"only blank lines", "\n  \n\t\r\n", false, ""},
        {"lines trimmed and joined", "a\n  b  \n\n", false, "a | b"},
        {"carriage returns", "one\r\ntwo\r\n", false, "one | two"},
        {"tab and escape become spaces", "x\ty\x1bz", false, "x y z"},
        {"C1 control becomes a space",
         "a\xC2\x85"
         "b",
         false, "a b"},
        {"invalid UTF-8", "bad \xFF byte", false, "bad \xEF\xBF\xBD byte"},
        {"cut continuation bytes dropped",
         "\x82\xAC"
         "rest",
         true, "\xE2\x80\xA6rest"},
        {"continuation bytes kept as U+FFFD when not truncated", "\x82x", false, "\xEF\xBF\xBDx"},
        {"truncated but short", "tail", true, "\xE2\x80\xA6tail"},
        {"unicode white space trimmed", "\xE3\x80\x80word\xC2\xA0", false, "word"},
    };
    // With truncated set, leading continuation bytes are the remnant of a character split by the
    // cut, so they are dropped and a three-byte marker is prefixed. Without truncation, the same
    // bytes render as a replacement character.
    for (const auto& c : cases) {
        EXPECT_EQ(render_stderr_tail(c.bytes, c.truncated), c.tail) << c.name;
    }
}

// There are 300 groups of 6 bytes, or 1800 bytes. That is 1500 characters, because the two-byte
// character counts once. Keeping the last 1000 characters drops the first 100 groups, which leaves
// 200 groups, or 1200 bytes. That is why the expected text is the last 1200 bytes.
TEST(StderrTail, LongTextKeepsItsLast1000Characters) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "\xC3\xA9"
                "abcd"; // 5 characters, 6 bytes
    }
    const std::string tail = render_stderr_tail(text, false);
    // substr(3) skips the three-byte marker that a cut adds in front.
    ASSERT_TRUE(tail.starts_with("\xE2\x80\xA6"));
    EXPECT_EQ(tail.substr(3), text.substr(text.size() - 1200));

    // Exactly 1000 characters, not truncated: shown whole.
    const std::string exact(1000, 'x');
    EXPECT_EQ(render_stderr_tail(exact, false), exact);
    // Leading white space after the cut goes.
    const std::string spaced = std::string(5, 'y') + " " + std::string(999, 'z');
    EXPECT_EQ(render_stderr_tail(spaced, false), "\xE2\x80\xA6" + std::string(999, 'z'));
}

// 3000 plus 1000 bytes fills the ring to exactly 4000 without truncating it. The next 2 bytes push
// out the two oldest 'a' bytes, which leaves 2998 of them ahead of the 'b' bytes and "cc".
TEST(StderrTail, RingKeepsTheLast4000Bytes) {
    TailRing ring;
    ring.append(std::string(3000, 'a'));
    EXPECT_FALSE(ring.truncated());
    ring.append(std::string(1000, 'b'));
    EXPECT_FALSE(ring.truncated());
    ring.append("cc");
    EXPECT_TRUE(ring.truncated());
    const std::string bytes = ring.bytes();
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes.substr(0, 2998), std::string(2998, 'a'));
    EXPECT_TRUE(bytes.ends_with(std::string(1000, 'b') + "cc"));
}

} // namespace
} // namespace tallyrig
