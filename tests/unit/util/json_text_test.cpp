// The JSON text layout: indentation, empty containers, escaping, numbers,
// member order, and the one line feed after the document.
#include "captured_output.hpp"
#include "core/util/json_text.hpp"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tallyrig {
namespace {

// The members keep the order they were built in ("b" before "a"). Each depth indents two spaces
// more. An opening bracket stays on its key's or item's line, while an empty container is written
// whole as {} or [].
TEST(JsonWriter, NestedLayoutKeepsOpeningOnTheKeysLine) {
    const JsonValue document = JsonObject{
        {"b", std::uint64_t{1}},
        {"a", JsonArray{JsonValue("x"), JsonObject{{"k", nullptr}}, JsonArray{}, JsonObject{}}},
        {"empty_object", JsonObject{}},
        {"empty_array", JsonArray{}},
        {"flags", JsonArray{JsonValue(true), JsonValue(false)}},
    };
    // render_json_text ends at the closing brace with no line feed; write_json_document adds it.
    EXPECT_EQ(render_json_text(document), "{\n"
                                          "  \"b\": 1,\n"
                                          "  \"a\": [\n"
                                          "    \"x\",\n"
                                          "    {\n"
                                          "      \"k\": null\n"
                                          "    },\n"
                                          "    [],\n"
                                          "    {}\n"
                                          "  ],\n"
                                          "  \"empty_object\": {},\n"
                                          "  \"empty_array\": [],\n"
                                          "  \"flags\": [\n"
                                          "    true,\n"
                                          "    false\n"
                                          "  ]\n"
                                          "}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
    // A top-level empty container or scalar is one line with no indentation, and a string is
    // quoted.
    EXPECT_EQ(render_json_text(JsonObject{}), "{}");
    EXPECT_EQ(render_json_text(JsonArray{}), "[]");
    EXPECT_EQ(render_json_text(nullptr), "null");
    EXPECT_EQ(render_json_text("s"), "\"s\"");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string text;
        const char* written;
    };
    const Case cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b", R"("\b")"},
        {"\t", R"("\t")"},
        {"\n", R"("\n")"},
        {"\f", R"("\f")"},
        {"\r", R"("\r")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x0b", R"("\u000b")"},
        {"\x1b", R"("\u001b")"},
        {"\x1f", R"("\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/", "\"/\""},
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
        {"\xff", "\"\xff\""},
        {"line\nbreak\tand \"quote\"", R"("line\nbreak\tand \"quote\"")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_json_text(c.text), c.written) << c.written;
    }
}

TEST(JsonWriter, KeysAreEscapedLikeStrings) {
    // Even one member breaks over lines, with the key escaped: the quote becomes \" and the line
    // feed \n.
    EXPECT_EQ(render_json_text(JsonObject{{"a\"b\n", std::uint64_t{0}}}),
              "{\n  \"a\\\"b\\n\": 0\n}");
}

TEST(JsonWriter, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        JsonValue value;
        const char* written;
    };
    // Unsigned integers are written in full, up to the largest 64-bit value. Doubles take the JSON
    // double form, so 20.0 keeps its fraction and 1e21 gets a signed exponent. NaN and both
    // infinities become null.
    const Case cases[] = {
        {std::uint64_t{0}, "0"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {std::uint32_t{4294967295u}, "4294967295"},
        {20.0, "20.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {0.52, "0.52"},
        {-0.0, "-0.0"},
        {1.5e-7, "1.5e-7"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_json_text(c.value), c.written) << c.written;
    }
}

TEST(JsonWriter, DocumentEndsWithOneLineFeed) {
    testing::CapturedOutput captured;
    // The result is tested as a boolean; the document is followed by exactly one line feed.
    ASSERT_TRUE(write_json_document(captured.out(), JsonObject{{"a", JsonArray{}}}));
    EXPECT_EQ(captured.text(), "{\n  \"a\": []\n}\n");
}

TEST(JsonWriter, AnswersTheWriteError) {
    testing::FullOutput full;
    // A failed write comes back in the returned value rather than as text. Its error() carries the
    // errno the write met, here ENOSPC.
    const auto written = write_json_document(full.out(), JsonObject{{"a", std::uint64_t{1}}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().error_number, ENOSPC);
}

TEST(JsonValue, SortedByKeyOrdersEveryDepthButNotArrays) {
    // Keys compare byte by byte: '$' (0x24) sorts before 'B' (0x42), then '_' (0x5F), then 'a'
    // (0x61), and "a" precedes "ab" as its prefix. Objects at every depth are sorted, while the
    // array keeps "z" before "a".
    const JsonValue sorted = sorted_by_key(JsonObject{
        {"type", "x"},
        {"_b", JsonArray{JsonValue("z"), JsonValue("a")}},
        {"$defs", JsonObject{{"b", JsonObject{{"y", nullptr}, {"x", nullptr}}}, {"a", nullptr}}},
        {"ab", nullptr},
        {"a", nullptr},
        {"B", nullptr},
    });
    EXPECT_EQ(render_json_text(sorted), "{\n"
                                        "  \"$defs\": {\n"
                                        "    \"a\": null,\n"
                                        "    \"b\": {\n"
                                        "      \"x\": null,\n"
                                        "      \"y\": null\n"
                                        "    }\n"
                                        "  },\n"
                                        "  \"B\": null,\n"
                                        "  \"_b\": [\n"
                                        "    \"z\",\n"
                                        "    \"a\"\n"
                                        "  ],\n"
                                        "  \"a\": null,\n"
                                        "  \"ab\": null,\n"
                                        "  \"type\": \"x\"\n"
                                        "}");
}

TEST(JsonValue, SortedByKeyUsesByteOrderForNonAscii) {
    // A key beginning with a byte above 0x7f sorts after every ASCII key.
    const JsonValue sorted = sorted_by_key(JsonObject{{"\xc3\xa9", nullptr}, {"z", nullptr}});
    const auto& members = std::get<JsonObject>(sorted.data);
    EXPECT_EQ(members[0].key, "z");
    EXPECT_EQ(members[1].key, "\xc3\xa9");
}

} // namespace
} // namespace tallyrig
