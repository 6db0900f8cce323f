// Loading YAML documents: texts on which yaml-cpp's LoadAll never returns are
// refused at the stray ",", and every other text loads as LoadAll loads it.
#include "core/load/budgets_reader.hpp"
#include "core/load/yaml_documents.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tallyrig {
namespace {

// The parser's mark counts from 0, so 1 is added before comparing. In "\"a, b\", c" the comma
// inside quotes is skipped, and the stray comma at column 7 is the one reported.
TEST(YamlDocuments, StrayCommaIsRefusedWhereItStands) {
    const struct {
        const char* text;
        int line;   // of the ",", from 1
        int column; // from 1
    } cases[] = {
        {", in byte.\n", 1, 1},
        {",", 1, 1},
        {"schema_version: 1\n---\n  , x\n", 3, 3},
        {"# a comment\n\n,,,\n", 3, 1},
        {"\"a, b\", c\n", 1, 7},
    };
    for (const auto& c : cases) {
        try {
            (void)load_yaml_documents(c.text);
            ADD_FAILURE() << c.text << ": loaded";
        } catch (const YAML::ParserException& e) {
            EXPECT_EQ(e.msg, "a \",\" outside any flow sequence or mapping") << c.text;
            EXPECT_EQ(e.mark.line + 1, c.line) << c.text;
            EXPECT_EQ(e.mark.column + 1, c.column) << c.text;
        }
    }
}

// Each loaded document is compared with the one `YAML::LoadAll` gives, through `YAML::Dump`. "key:
// a, b" loads as a plain scalar holding a comma. A trailing "---" counts as a further document, as
// it does for LoadAll.
TEST(YamlDocuments, OtherTextsLoadAsLoadAllDoes) {
    const struct {
        const char* text;
        std::size_t documents;
    } cases[] = {
        {"", 0},
        {"# only a comment\n", 0},
        {"a: [1, 2]\nb: {c: d, e: f}\n", 1},
        {"a: 1\n---\nb\n", 2},
        {"a: 1\n---\nb\n---\n", 3},
        {"---\n---\n---\n", 3},
        {"key: a, b\n", 1},
    };
    for (const auto& c : cases) {
        const auto documents = load_yaml_documents(c.text);
        ASSERT_EQ(documents.size(), c.documents) << c.text;
        const auto expected = YAML::LoadAll(c.text);
        for (std::size_t i = 0; i < documents.size(); ++i) {
            EXPECT_EQ(YAML::Dump(documents[i]), YAML::Dump(expected[i])) << c.text;
        }
    }
}

TEST(YamlDocuments, BudgetsFileWithAStrayCommaIsAProblemLine) {
    // The stray comma becomes a single problem line that starts with the file name and gives a
    // 1-based line and column. No exception escapes.
    const auto file = parse_budgets_text("schema_version: 1\n---\n, budgets: []\n", "b.yaml");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(),
              "b.yaml: a \",\" outside any flow sequence or mapping at line 3 column 1");
}

} // namespace
} // namespace tallyrig
