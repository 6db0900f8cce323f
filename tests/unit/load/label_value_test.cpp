// Which label values of the command line can never match, and the labels a
// value that cannot was likely meant to name.
#include "core/load/label_value.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

using Labels = std::vector<std::string>;

TEST(LabelValue, OnlyTheLabelPatternCanMatch) {
    for (const char* value : {"size", "a", "ci-2", "x9"}) {
        EXPECT_TRUE(can_match_a_label(value)) << value;
    }
    for (const char* value : {"", "Size", "size,tests", "size tests", "my_label", "-size", "9a",
                              "size\n", "gr\xC3\xB6\xC3\x9F"}) {
        EXPECT_FALSE(can_match_a_label(value)) << value;
    }
}

TEST(LabelValue, TheMeantLabelsAreSplitAndLowerCasedOrNone) {
    const struct {
        const char* value;
        Labels meant;
    } cases[] = {
        {"size,tests", {"size", "tests"}},
        {"Size, Tests", {"size", "tests"}},
        {" size\ttests ,", {"size", "tests"}},
        {"SIZE", {"size"}},
        {"size,size", {"size"}},
        {"size,my_label", {}}, // a part that is still no label: no guess at all
        {"", {}},
        {",,", {}},
        {"9lives", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labels_meant_by(c.value), c.meant) << c.value;
    }
}

} // namespace
} // namespace tallyrig
