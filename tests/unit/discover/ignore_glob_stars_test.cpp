// Globs made of many "**" components, each of which may stop at every "/" of
// the path: they must answer as a simple reading of them does, and answer at
// all (tried naively they take exponential time).
#include "core/discover/ignore_glob.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tallyrig {
namespace {

std::string repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

TEST(IgnoreGlobStars, ManyDoubleStarComponents) {
    const std::string stars = repeated("**/", 40);
    const std::string deep = repeated("d/", 30);
    const struct {
        std::string glob;
        std::string path;
        bool matches;
    } cases[] = {
        {stars + "x", deep + "x", true},
        {stars + "x", deep + "y", false},
        {stars + "x", "x", true},
        {repeated("***/**/", 20) + "z/x", deep + "z/x", true},
        {repeated("***/**/", 20) + "z/x", deep + "x/z", false},
        {repeated("**/a/", 15) + "b", repeated("a/", 14) + "b", false},
        {repeated("**/a/", 15) + "b", repeated("a/", 15) + "b", true},
        {repeated("**/a/", 15) + "b", repeated("c/a/", 20) + "b", true},
        {repeated("*/", 12) + "**", repeated("d/", 11) + "d", false},
        {repeated("*/", 12) + "**", deep, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.glob, c.path), c.matches) << c.glob << " on " << c.path;
    }
}

} // namespace
} // namespace tallyrig
