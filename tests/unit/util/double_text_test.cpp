// The two double forms against the documented examples and their edges.
#include "core/util/double_text.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tallyrig {
namespace {

// The display text may be null where only the JSON form is checked; the JSON text also serves as
// the label on any failure, since it is never null.
struct DoubleCase {
    double value;
    const char* display;
    const char* json;
};

TEST(DoubleText, DocumentedExamples) {
    const double inf = std::numeric_limits<double>::infinity();
    // These rows pin the switch points: JSON keeps ".0" on whole numbers, is positional from 1e-5
    // up to 1e15, and uses an exponent at 1e16 and at 1e-6. Non-finite values become null. Display
    // never uses an exponent.
    const DoubleCase cases[] = {
        {5.0, "5", "5.0"},
        {2.5, "2.5", "2.5"},
        {20.0, "20", "20.0"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e21, "1000000000000000000000", "1e+21"},
        {1e-7, "0.0000001", "1e-7"},
        {1.5e-7, "0.00000015", "1.5e-7"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1e16, "10000000000000000", "1e+16"},
        {0.00001, "0.00001", "0.00001"},
        {0.000001, "0.000001", "1e-6"},
        {0.000123, "0.000123", "0.000123"},
        {12.5, "12.5", "12.5"},
        {123.456, "123.456", "123.456"},
        {-1.0, "-1", "-1.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {std::numeric_limits<double>::max(), nullptr, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), nullptr, "5e-324"},
        {std::nan(""), "NaN", "null"},
        {inf, "inf", "null"},
        {-inf, "-inf", "null"},
    };
    for (const auto& c : cases) {
        // Null for the largest and smallest doubles, whose positional text runs to hundreds of
        // digits; the next test checks them by reading back instead.
        if (c.display != nullptr) {
            EXPECT_EQ(display_double(c.value), c.display) << c.json;
        }
        EXPECT_EQ(json_double(c.value), c.json) << c.json;
    }
}

TEST(DoubleText, DisplayOfExtremesReadsBack) {
    // 9007199254740993.0 is 2^53 + 1, which has no double, so the literal is already 2^53. The
    // text must read back as that double, not as the written literal.
    for (double value : {std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min(), 9007199254740993.0}) {
        const std::string text = display_double(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

} // namespace
} // namespace tallyrig
