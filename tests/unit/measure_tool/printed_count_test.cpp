// What count reads: one number, strictly, and lines with or without a last
// line feed.
#include "measure_tool/printed_count.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// The accepted table shows that white space around the number is ignored, including a tab and a CR
// LF ending, and that exponent notation is read, so "1e3" gives 1000. Each expectation streams the
// output text, which names the failing row.
TEST(PrintedCount, OneNumberAloneIsTheValue) {
    const struct {
        std::string_view output;
        double value;
    } accepted[] = {{"42", 42},    {"  42\n", 42}, {"-3.25\n", -3.25},
                    {"1e3", 1000}, {"0", 0},       {"\t7\r\n", 7}};
    for (const auto& c : accepted) {
        EXPECT_EQ(printed_number(c.output, "tool"), c.value) << c.output;
    }
    // The refused rows show the strictness. A leading '+', hex, thousands separators, nan, inf and
    // a value past the double range such as 1e400 are all refused. Blank output gets the "printed
    // nothing" wording instead of a quote. Several lines are quoted joined by one space, as '1 2',
    // and an invalid byte is quoted as a replacement character.
    const struct {
        std::string_view output;
        std::string message;
    } refused[] = {
        {"", "the stdout of tool is not one number: it printed nothing"},
        {" \n", "the stdout of tool is not one number: it printed nothing"},
        {"42 warnings", "the stdout of tool is not one number: '42 warnings'"},
        {"1\n2\n", "the stdout of tool is not one number: '1 2'"},
        {"0x10", "the stdout of tool is not one number: '0x10'"},
        {"+5", "the stdout of tool is not one number: '+5'"},
        {"1,000", "the stdout of tool is not one number: '1,000'"},
        {"nan", "the stdout of tool is not one number: 'nan'"},
        {"inf", "the stdout of tool is not one number: 'inf'"},
        {"1e400", "the stdout of tool is not one number: '1e400'"},
        {"caf\xE9", "the stdout of tool is not one number: 'caf\xEF\xBF\xBD'"},
    };
    for (const auto& c : refused) {
        const auto value = printed_number(c.output, "tool");
        ASSERT_FALSE(value.has_value()) << c.output;
        EXPECT_EQ(value.error(), c.message);
    }
    // Quoted output is cut to its first 80 characters with an ellipsis appended, so 200 'x'
    // characters appear as 80 'x' followed by the ellipsis.
    const auto long_text = printed_number(std::string(200, 'x'), "tool");
    ASSERT_FALSE(long_text.has_value());
    EXPECT_EQ(long_text.error(),
              "the stdout of tool is not one number: '" + std::string(80, 'x') + "…'");
}

// A final line without a line feed still counts as a line. So "a\nb" and "a\nb\n" both give 2, a
// lone "\n" gives 1, and empty output gives 0.
TEST(PrintedCount, LinesCountALastLineWithoutAFeed) {
    const struct {
        std::string_view output;
        std::uint64_t lines;
    } cases[] = {{"", 0},     {"\n", 1},     {"a", 1},     {"a\n", 1},
                 {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n\n", 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(printed_lines(c.output), c.lines) << c.output;
    }
}

} // namespace
} // namespace tallyrig
