// The text helpers every concern shares: which byte strings are UTF-8, how
// ill-formed ones are made readable (one U+FFFD per maximal ill-formed
// subpart), Unicode white space trimming, and the system error form.
#include "core/util/text.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace tallyrig {
namespace {

const std::string replacement = "\xEF\xBF\xBD";

TEST(Text, Utf8ValidityAndLossyDecoding) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy; // what lossy_utf8 makes of it
    } cases[] = {
        {"empty", "", true, ""},
        {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", false, "a" + replacement + "z"},
        {"lead byte cut short before ASCII", "a\xE2\x82z", false, "a" + replacement + "z"},
        {"lead byte at the end", "a\xF0", false, "a" + replacement},
        {"overlong two-byte slash", "\xC0\xAF", false, replacement + replacement},
        {"overlong three-byte", "\xE0\x80\xAF", false, replacement + replacement + replacement},
        {"surrogate", "\xED\xA0\x80", false, replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false,
         replacement + replacement + replacement + replacement},
        {"invalid byte FF",
         "\xFF"
         "a",
         false, replacement + "a"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.name;
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes))) << c.name;
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  gcc 13.2\r\n", "gcc 13.2"},
        {"\xC2\xA0"
         "a b\xE2\x80\x83",
         "a b"}, // no-break space, em space
        {"\xE2\x80\xA8"
         "x\xE3\x80\x80",
         "x"}, // line separator, ideographic space
        {"\xE2\x80\x8B"
         "x\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "x\xE2\x80\x8B"}, // zero width: not white
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
}

TEST(Text, OsErrorTextGivesTheDescriptionThenTheNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

} // namespace
} // namespace tallyrig
