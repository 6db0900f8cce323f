// Scalar values as the event reader gives them, each read from a small YAML
// text: the forms whose value the YAML library builds wrongly, and the
// places where reading a value from its source is easy to get wrong (block
// scalar headers at every nesting, white space an escape wrote, line breaks
// at the end of the text). tests/unit/load/yaml_test_suite_test.cpp holds
// every value of the public suite, and tests/e2e/test_scalar_oracles.py
// compares generated scalars with two other readers.
#include "core/yaml/scalar_value.hpp"
#include "core/yaml/yaml_events.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tallyrig {
namespace {

// The values of every scalar in `text`, in order, or the reader's error.
std::string scalar_values(const std::string& text, std::vector<std::string>& values) {
    YamlEventReader reader(text);
    for (;;) {
        auto event = reader.next();
        if (!event) {
            return event.error().text();
        }
        if (!event->has_value()) {
            return {};
        }
        if ((*event)->kind == YamlEventKind::scalar) {
            values.emplace_back((*event)->value);
        }
    }
}

struct ValueCase {
    const char* name;
    std::string text;
    // The value of the last scalar in the text.
    std::string value;
};

TEST(ScalarValue, EachFormReadsAsYamlDefinesIt) {
    using namespace std::string_literals;
    const ValueCase cases[] = {
        // libfyaml 0.7 gives NUL and a byte it never wrote.
        {"escaped space at a line end", "k: \"\\ \n       \"\n", "  "},
        // libfyaml 0.7 gives "abc" and two NULs.
        {"escaped space before a folded break", "k: \"ab\\ \n      c\"\n", "ab  c"},
        // libfyaml 0.7 loses the last character.
        {"escaped break before empty lines", "k: \"x\\\n\n\n      ab\"\n", "x\n\nab"},
        // libfyaml 0.7 loses the text after the empty lines.
        {"escaped break before white-space lines", "k: \"a\\\n  \n  \n b\"\n", "a\n\nb"},
        // libfyaml 0.7 loses the empty line and adds a NUL.
        {"empty line before a more-indented one", "k: >-\n a\n\n  c\n d\n", "a\n\n c\nd"},
        // libfyaml 0.7 ends the text at the escaped backslash.
        {"escaped backslash before an escaped break", "k: \"x\\\\\\\n      y\"\n", "x\\y"},
        {"every escape",
         "k: \"\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ "
         "\\\"\\/\\\\\\N\\_\\L\\P\\x41\\xe9\\u00e9\\U0001F600\"\n",
         "\0\a\b\t\t\n\v\f\r\x1B \"/\\\u0085\u00A0\u2028\u2029A\u00E9\u00E9\U0001F600"s},
        {"white space an escape wrote stays before a break", "k: \"a\\t \n  b\\ \t\n c\"\n",
         "a\t b  c"},
        {"white space before an escaped break stays", "k: \"a \t\\\n    b\"\n", "a \tb"},
        {"folded double-quoted lines", "k: \"a  \n\n \t\n   b\n c \"\n", "a\n\nb c "},
        {"double-quoted over CRLF", "k: \"a\\\r\n  b\r\n\r\n  c\"\r\n", "ab\nc"},
        {"plain over lines", "k: a  \n  b\n\n\n  c\t\n", "a b\n\nc"},
        {"single-quoted pairs and folding", "k: 'it''s ''''\n\n  x'\n", "it's ''\nx"},
        {"literal keeping trailing lines", "k: |+\n  a\n\n   b\n\n\n", "a\n\n b\n\n\n"},
        {"literal stripped", "k: |-\n  a\n\n", "a"},
        {"literal clipped", "k: |\n\n  a\n\n", "\na\n"},
        {"folded with spaced lines", "k: >\n a\n b\n\n  c\n \td\n e\n", "a b\n\n c\n\td\ne\n"},
        {"a line of spaces past the indentation is text", "k: |\n  a\n     \n  b\n", "a\n   \nb\n"},
        {"indicator at the top", "--- |1\n  x\n", " x\n"},
        {"indicator in a mapping", "k: |1\n  x\n", " x\n"},
        {"indicator in a sequence", "- >2\n   x\n", " x\n"},
        {"indicator in a nested mapping", "a:\n  b:\n    c: |2-\n       x\n", " x"},
        {"indicator in a compact sequence", "- - |1\n    x\n", " x\n"},
        {"indicator in a mapping in a sequence", "- k: |2+\n     x\n\n", " x\n\n"},
        {"indicator before chomping, with properties", "k: !!str &a |-2\n   x\n", " x"},
        {"indicator after a comment line", "k: # a | b\n  |1\n   x\n", "  x\n"},
        {"header after a key holding | and #", "\"a | # b\": >1 # c | d\n  x\n", " x\n"},
        // As the suite's JEF9/02 and L24T/01: the end of the text ends a line.
        {"block scalar ended by the text", "k: |\n  a", "a\n"},
        {"blank line ended by the text", "k: |+\n\n  ", "\n\n"},
        {"empty block scalar ended by the text", "k: |+", ""},
        {"block scalar before a less-indented comment", "k: |+\n  a\n\n # c\n", "a\n\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> values;
        const std::string error = scalar_values(c.text, values);
        if (!error.empty() || values.empty()) {
            ADD_FAILURE() << c.name << ": " << error;
            continue;
        }
        EXPECT_EQ(values.back(), c.value) << c.name;
    }
}

// libfyaml 0.7 reads the key after a block scalar without text as that
// scalar's text (YAML ends the scalar there, empty): the reader refuses the
// text, at the scalar, rather than lose the key.
TEST(ScalarValue, ABlockScalarWithoutTextBeforeAKeyIsRefused) {
    for (const std::string text : {"- id: a\n  d: >\n\n  e: 1\n", "a:\n  d: |\n  e: 1\n"}) {
        std::vector<std::string> values;
        EXPECT_EQ(scalar_values(text, values),
                  "a block scalar with no text before a line indented no more than the node that "
                  "holds it, which the YAML library reads as its text; write an empty value as "
                  "\"\" at line 2 column 6")
            << text;
    }
}

// What the parser already refuses never reaches the values; read alone, the
// value refuses it too rather than guess, naming the escape's offset.
TEST(ScalarValue, AnEscapeNamingNoCharacterIsRefused) {
    std::string buffer;
    for (const auto& [source, offset] : {std::pair{"ab\\uD800", 2}, std::pair{"\\U00110000", 0},
                                         std::pair{"a\\q", 1}, std::pair{"a\\x4", 1}}) {
        const auto value = double_quoted_value(source, buffer);
        ASSERT_FALSE(value.has_value()) << source;
        EXPECT_EQ(value.error().offset, static_cast<std::size_t>(offset)) << source;
    }
}

} // namespace
} // namespace tallyrig
