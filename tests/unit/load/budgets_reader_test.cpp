// Reading budgets files: the records, every message form and its location,
// and hostile input failing quickly with a problem line.
#include "core/load/budgets_reader.hpp"

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tallyrig {
namespace {

// A minimal budget with every required key, written as one sequence item under `budgets:`. It
// opens with a newline, so appending it right after "budgets:" puts the item on its own line.
// Tests change one field by replacing text in it: "threshold: 5", "elapsed", "max" or the command.
// The rest stays valid, so each failure points at exactly one field.
constexpr const char* valid_budget = R"(
  - id: build
    measure: elapsed
    command: [make, -j, 4]
    unit: seconds
    direction: max
    threshold: 5
)";

// Appends its argument directly after "budgets:" with no separator, so the argument must start
// with a newline or a space. For example, with_budgets(valid_budget) gives "schema_version:
// 1\nbudgets:\n  - id: build ...".
std::string with_budgets(const std::string& budgets) {
    return "schema_version: 1\nbudgets:" + budgets;
}

// Covers full records and defaults together. The first budget sets every optional key. The second
// leaves out description, labels and timeout_seconds, which must come back absent or empty rather
// than failing the read.
TEST(BudgetsReader, ReadsEveryKeyAndDefaults) {
    const auto file = parse_budgets_text(R"(
schema_version: 1
conditions:
  - name: compiler
    command: [cc, --version]
budgets:
  - id: size
    description: Binary size
    labels: [ci, size]
    measure: reported
    command: ["./measure.sh", "10"]
    unit: bytes
    direction: min
    threshold: 1.5
    timeout_seconds: 30
  - id: build
    measure: elapsed
    command: [make]
    unit: seconds
    direction: max
    threshold: 5
)",
                                         "b.yaml");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->schema_version, 1u);
    ASSERT_EQ(file->conditions.size(), 1u);
    // A Condition is initialised here as a name followed by its argument list.
    EXPECT_EQ(file->conditions[0], (Condition{"compiler", {"cc", "--version"}}));
    ASSERT_EQ(file->budgets.size(), 2u);
    // The Budget initialiser here runs id, description, labels, measure, command, unit, direction,
    // threshold, timeout_seconds. The 1.5 and 30 come from the YAML text above.
    EXPECT_EQ(file->budgets[0], (Budget{"size",
                                        "Binary size",
                                        {"ci", "size"},
                                        Measure::reported,
                                        {"./measure.sh", "10"},
                                        "bytes",
                                        Direction::min,
                                        1.5,
                                        30}));
    const Budget& build = file->budgets[1];
    EXPECT_FALSE(build.description.has_value());
    EXPECT_TRUE(build.labels.empty());
    EXPECT_FALSE(build.timeout_seconds.has_value());
    // The plain integer `5` in the YAML still reads into the double threshold.
    EXPECT_EQ(build.threshold, 5.0);
}

// An explicit empty list `[]` is valid, and a file with no `conditions` key reads with an empty
// conditions list.
TEST(BudgetsReader, EmptyBudgetListAndNoConditions) {
    const auto file = parse_budgets_text("schema_version: 1\nbudgets: []\n", "b.yaml");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_TRUE(file->budgets.empty());
    EXPECT_TRUE(file->conditions.empty());
}

// Each case changes only the threshold of valid_budget, then compares the parsed double and its
// sign bit. Large integers, hex and octal beyond 64 bits must round to the nearest double rather
// than fail.
TEST(BudgetsReader, ThresholdTakesAnyYamlNumber) {
    const struct {
        const char* written;
        double value;
    } cases[] = {{"5", 5.0},
                 {"-1", -1.0},
                 {"2.5", 2.5},
                 {"1e3", 1000.0},
                 {".5", 0.5},
                 {"0x10", 16.0},
                 {".inf", INFINITY},
                 {"-.inf", -INFINITY},
                 {"-0.0", -0.0},
                 // past 64 bits, rounded to the nearest double
                 {"18446744073709551617", 18446744073709551616.0},
                 {"-99999999999999999999", -1e20},
                 {"0x1fffffffffffffffff", 0x1fffffffffffffffffp0},
                 {"0o7777777777777777777777777", 3.777893186295716e+22},
                 {"0o1000000000000000000000000000000", 0x1p90},
                 {"0o17777777777777777777777", 0x1p67}};
    for (const auto& c : cases) {
        std::string text = with_budgets(valid_budget);
        // 12 is the length of "threshold: 5", so exactly that key and its value are replaced.
        text.replace(text.find("threshold: 5"), 12, std::string("threshold: ") + c.written);
        const auto file = parse_budgets_text(text, "b.yaml");
        ASSERT_TRUE(file.has_value()) << c.written << ": " << file.error();
        EXPECT_EQ(file->budgets[0].threshold, c.value) << c.written;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared on its own; this catches
        // "-0.0" being read as positive zero.
        EXPECT_EQ(std::signbit(file->budgets[0].threshold), std::signbit(c.value)) << c.written;
    }
    // NaN is tested outside the table because NaN never compares equal to itself, so EXPECT_EQ
    // against it would always fail.
    std::string text = with_budgets(valid_budget);
    text.replace(text.find("threshold: 5"), 12, "threshold: .nan");
    const auto nan_file = parse_budgets_text(text, "b.yaml");
    ASSERT_TRUE(nan_file.has_value());
    EXPECT_TRUE(std::isnan(nan_file->budgets[0].threshold));
}

// One expected failure: a label shown when the case fails, the input text, and the exact single
// problem line the reader must return.
struct ProblemCase {
    const char* name;
    std::string text;
    std::string line;
};

// Each bad input must fail with exactly one line: the display name, then a path to the value such
// as budgets[0].measure where there is one, then the message.
TEST(BudgetsReader, ProblemLines) {
    // This is valid_budget without `unit`, so the only fault is a missing field at budgets[0].
    const std::string budget_without = R"(
  - id: build
    measure: elapsed
    command: [make]
    direction: max
    threshold: 5
)";
    // The replacements hit the intended field because of where each text first occurs. The first
    // "5" in valid_budget is the threshold's, since the command uses 4. The first "max" is the
    // direction's. The cases together fix these rules. Unknown keys list the accepted keys in a
    // fixed order. Enum names match case-sensitively. Quoted scalars stay strings and are never
    // turned into numbers. An integer outside u32 or u64 is an invalid value, while a fractional
    // one is an invalid type. An empty `budgets:` is reported as a unit value.
    const ProblemCase cases[] = {
        {"unknown budget key", with_budgets(std::string(valid_budget) + "    timeout: 5\n"),
         "b.yaml: budgets[0]: unknown field `timeout`, expected one of id, description, labels, "
         "measure, command, unit, direction, threshold, timeout_seconds"},
        {"unknown key in the second budget",
         with_budgets(std::string(valid_budget) + valid_budget + "    colour: red\n"),
         "b.yaml: budgets[1]: unknown field `colour`, expected one of id, description, labels, "
         "measure, command, unit, direction, threshold, timeout_seconds"},
        {"unknown top-level key", "schema_version: 1\nbudgets: []\nextra: 1\n",
         "b.yaml: unknown field `extra`, expected one of schema_version, conditions, budgets"},
        {"unknown condition key",
         "schema_version: 1\nconditions:\n  - name: a\n    command: [x]\n    shell: true\n"
         "budgets: []\n",
         "b.yaml: conditions[0]: unknown field `shell`, expected one of name, command"},
        {"missing budgets", "schema_version: 1\n", "b.yaml: missing field `budgets`"},
        {"missing schema_version first", "budgets: []\n", "b.yaml: missing field `schema_version`"},
        {"missing unit", with_budgets(budget_without), "b.yaml: budgets[0]: missing field `unit`"},
        {"missing condition command", "schema_version: 1\nconditions:\n  - name: a\nbudgets: []\n",
         "b.yaml: conditions[0]: missing field `command`"},
        {"unknown measure",
         with_budgets(std::string(valid_budget)
                          .replace(std::string(valid_budget).find("elapsed"), 7, "wall")),
         "b.yaml: budgets[0].measure: unknown variant `wall`, expected one of elapsed, reported"},
        {"measure names are case-sensitive",
         with_budgets(std::string(valid_budget)
                          .replace(std::string(valid_budget).find("elapsed"), 7, "Elapsed")),
         "b.yaml: budgets[0].measure: unknown variant `Elapsed`, expected one of elapsed, "
         "reported"},
        {"unknown direction",
         with_budgets(
             std::string(valid_budget).replace(std::string(valid_budget).find("max"), 3, "most")),
         "b.yaml: budgets[0].direction: unknown variant `most`, expected one of max, min"},
        {"duplicate field", with_budgets(std::string(valid_budget) + "    unit: bytes\n"),
         "b.yaml: budgets[0]: duplicate field `unit`"},
        {"quoted number is a string", "schema_version: \"1\"\nbudgets: []\n",
         "b.yaml: schema_version: invalid type: string \"1\", expected u32"},
        {"quoted threshold is a string",
         with_budgets(
             std::string(valid_budget).replace(std::string(valid_budget).find("5"), 1, "'5'")),
         "b.yaml: budgets[0].threshold: invalid type: string \"5\", expected f64"},
        {"version past 32 bits", "schema_version: 4294967296\nbudgets: []\n",
         "b.yaml: schema_version: invalid value: integer `4294967296`, expected u32"},
        {"negative timeout", with_budgets(std::string(valid_budget) + "    timeout_seconds: -1\n"),
         "b.yaml: budgets[0].timeout_seconds: invalid value: integer `-1`, expected u64"},
        {"fractional timeout",
         with_budgets(std::string(valid_budget) + "    timeout_seconds: 1.5\n"),
         "b.yaml: budgets[0].timeout_seconds: invalid type: floating point `1.5`, expected u64"},
        {"budget that is not a mapping", "schema_version: 1\nbudgets: [build]\n",
         "b.yaml: budgets[0]: invalid type: string \"build\", expected struct Budget"},
        {"condition that is not a mapping", "schema_version: 1\nconditions: [[a]]\nbudgets: []\n",
         "b.yaml: conditions[0]: invalid type: sequence, expected struct Condition"},
        {"mapping in a command",
         "schema_version: 1\nconditions:\n  - name: a\n    command: [{x: 1}]\nbudgets: []\n",
         "b.yaml: conditions[0].command[0]: invalid type: map, expected a string"},
        {"text where a list belongs",
         with_budgets(
             std::string(valid_budget)
                 .replace(std::string(valid_budget).find("[make, -j, 4]"), 13, "make -j 4")),
         "b.yaml: budgets[0].command: invalid type: string \"make -j 4\", expected a sequence"},
        {"null budgets", "schema_version: 1\nbudgets:\n",
         "b.yaml: budgets: invalid type: unit value, expected a sequence"},
        {"document is a list", "- a\n- b\n",
         "b.yaml: invalid type: sequence, expected struct BudgetsFile"},
        {"document is a scalar", "hello\n",
         "b.yaml: invalid type: string \"hello\", expected struct BudgetsFile"},
        {"empty file", "", "b.yaml: no YAML document, expected struct BudgetsFile"},
        {"only a comment", "# nothing here\n",
         "b.yaml: no YAML document, expected struct BudgetsFile"},
        {"two documents", "schema_version: 1\nbudgets: []\n---\nschema_version: 1\nbudgets: []\n",
         "b.yaml: more than one YAML document; a budgets file is one document"},
    };
    // On failure, error() holds the one problem line, and it is compared whole, including the file
    // name and path prefix.
    for (const auto& c : cases) {
        const auto file = parse_budgets_text(c.text, "b.yaml");
        ASSERT_FALSE(file.has_value()) << c.name;
        EXPECT_EQ(file.error(), c.line) << c.name;
    }
}

// Malformed or hostile text fails with one problem line naming the file, and
// never crashes, hangs or exhausts memory.
TEST(BudgetsReader, HostileTextFailsWithAProblemLine) {
    // Only the failure and the "b.yaml: " prefix are checked here, not the wording. In the alias
    // bomb each line names the one before it ten times, so e: would stand for 100000 scalars and
    // i: for 1000000000 if fully expanded.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"syntax error", "schema_version: 1\nbudgets: [\n"},
        {"100000 nested brackets", std::string(100000, '[')},
        {"100000 nested mappings",
         [] {
             // Builds 100000 unclosed "{a: " openings, 400000 bytes of flow mappings nested as
             // deeply as the bracket case.
             std::string s;
             for (int i = 0; i < 100000; ++i) {
                 s += "{a: ";
             }
             return s;
         }()},
        {"alias bomb", "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
                       "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
                       "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
                       "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
                       "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
                       "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
                       "i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n"},
        {"alias bomb inside a command",
         "schema_version: 1\nbudgets:\n  - id: x\n    measure: elapsed\n"
         "    unit: seconds\n    direction: max\n    threshold: 1\n"
         "    command: &c [&b [&a [x, x, x, x, x, x, x, x], *a, *a, *a, *a, *a, *a, *a], *b, *b, "
         "*b, "
         "*b, *b, *b, *b]\n"},
        {"a lone comma", ","},
        {"commas and brackets", ",]\n,}\n"},
        {"binary garbage", std::string("\x01\x02\x7f{[}]:\t\x03\x04", 11)},
        {"NUL byte", std::string("schema_version: 1\0\nbudgets: []\n", 31)},
        {"tab indentation", "schema_version: 1\nbudgets:\n\t- id: x\n"},
        {"a directive followed by a byte that is not UTF-8 (the YAML library never returns)",
         "s.NANa [... [x] : y}\n%-- \xF2...a: {? [x] : y}\n---\xF2...\n"},
    };
    // The ASSERT stops the loop at the first hostile input that parses successfully, and the case
    // name appears in the failure output.
    for (const auto& c : cases) {
        const auto file = parse_budgets_text(c.text, "b.yaml");
        ASSERT_FALSE(file.has_value()) << c.name;
        EXPECT_TRUE(file.error().starts_with("b.yaml: ")) << c.name << ": " << file.error();
    }
}

// The three leading bytes are a UTF-8 byte-order mark. The document after it must read as if the
// mark were not there.
TEST(BudgetsReader, ByteOrderMarkIsAccepted) {
    const auto file = parse_budgets_text("\xEF\xBB\xBF" + with_budgets(valid_budget), "b.yaml");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->budgets.size(), 1u);
}

// Every write() overwrites the same file name under gtest's temporary directory, so each test
// reads only what it last wrote.
class BudgetsFileOnDisk : public ::testing::Test {
  protected:
    // Binary mode passes bytes such as \xff through unchanged. The temporary ofstream is destroyed
    // at the end of the statement, which flushes and closes the file before the path is returned
    // and read.
    std::filesystem::path write(const std::string& bytes) {
        const auto path = std::filesystem::path(::testing::TempDir()) / "reader_test.yaml";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(BudgetsFileOnDisk, ReadsAFile) {
    // The second argument is the name used in messages and need not match the real path.
    const auto file = read_budgets_file(write(with_budgets(valid_budget)), "x.yaml");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->budgets[0].id, "build");
}

// A process substitution, <(...), hands over a pipe: it is read like a file.
TEST_F(BudgetsFileOnDisk, ReadsAPipe) {
    // The whole text is written before anything reads. The text is small enough to fit in the
    // pipe's buffer, so the write completes without a reader.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string text = with_budgets(valid_budget);
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    // /dev/fd/N opens the read end this process already holds, which is how a process
    // substitution's path is seen. The read end is closed only after reading is done.
    const auto file = read_budgets_file("/dev/fd/" + std::to_string(ends[0]), "pipe");
    ::close(ends[0]);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->budgets[0].id, "build");
}

// Each of the three read failures begins with "cannot read:". Invalid UTF-8 in the file reports
// the decoding failure. A missing path and a directory report the OS message and its error number.
TEST_F(BudgetsFileOnDisk, CannotReadLines) {
    EXPECT_EQ(read_budgets_file(write("schema_version: 1\nbudgets: [\xff]\n"), "x.yaml").error(),
              "x.yaml: cannot read: stream did not contain valid UTF-8");
    EXPECT_EQ(read_budgets_file("/nonexistent/budgets.yaml", "gone.yaml").error(),
              "gone.yaml: cannot read: No such file or directory (os error 2)");
    EXPECT_EQ(read_budgets_file("/", "root").error(),
              "root: cannot read: Is a directory (os error 21)");
}

// /dev/zero never ends, so the reader must stop once it passes max_budgets_file_bytes instead of
// reading to end of file. The huge file is a valid document followed by max_budgets_file_bytes '#'
// characters. Since '#' starts a comment, only its size can make it fail.
TEST_F(BudgetsFileOnDisk, EndlessAndHugeFilesAreRefusedUnread) {
    const auto endless = read_budgets_file("/dev/zero", "/dev/zero");
    ASSERT_FALSE(endless.has_value());
    EXPECT_TRUE(endless.error().starts_with("/dev/zero: cannot read: file is larger than"))
        << endless.error();

    const auto huge = read_budgets_file(
        write(with_budgets(valid_budget) + std::string(max_budgets_file_bytes, '#')), "big.yaml");
    ASSERT_FALSE(huge.has_value());
    EXPECT_TRUE(huge.error().starts_with("big.yaml: cannot read: file is larger than"))
        << huge.error();
}

} // namespace
} // namespace tallyrig

namespace tallyrig {
namespace {

// What YAML 1.2 allows reads as it says: plain scalars with "?" in flow
// sequences, flow mappings over several lines, the core schema's tags (short
// and verbatim, on plain and quoted scalars), aliases, and every kind of
// line break.
TEST(BudgetsReader, EveryFormYamlAllows) {
    // The required keys shared by every case. Each case adds its own id, command and threshold.
    const std::string rest = "    measure: elapsed\n    unit: seconds\n    direction: max\n";
    const struct {
        const char* name;
        std::string text;
        // The check receives file->budgets.back(). In the aliases case that is the second budget,
        // whose command and unit come only through *c and *u.
        std::function<void(const Budget&)> check;
    } cases[] = {
        {"query in a flow sequence",
         with_budgets("\n  - id: a\n    command: [curl, -s, http://example.com/a?b=1]\n" + rest +
                      "    threshold: 1\n"),
         [](const Budget& b) {
             // The plain scalar keeps "?b=1" intact inside a flow sequence instead of ending at
             // the "?".
             EXPECT_EQ(b.command,
                       (std::vector<std::string>{"curl", "-s", "http://example.com/a?b=1"}));
         }},
        {"flow mapping over lines",
         with_budgets("\n  - {id: a,\n     measure: elapsed, command: [true],\n     unit: seconds,"
                      " direction: max,\n     threshold: 2}\n"),
         [](const Budget& b) { EXPECT_EQ(b.threshold, 2.0); }},
        {"tags on numbers",
         "schema_version: !!int 1\nbudgets:\n  - id: a\n    command: [x]\n" + rest +
             "    threshold: !!float 5\n    timeout_seconds: !!int \"7\"\n",
         [](const Budget& b) {
             EXPECT_EQ(b.threshold, 5.0);
             // `!!int "7"` makes quoted text an integer, so the timeout reads as 7 although quoted
             // text alone fails as a string.
             EXPECT_EQ(b.timeout_seconds, 7u);
         }},
        {"verbatim tag",
         with_budgets("\n  - id: a\n    command: [x]\n" + rest +
                      "    threshold: !<tag:yaml.org,2002:float> 2.5\n"),
         [](const Budget& b) { EXPECT_EQ(b.threshold, 2.5); }},
        {"null tag is absent",
         with_budgets(
             "\n  - id: a\n    command: [x]\n" + rest +
             "    threshold: 1\n    description: !!null\n    timeout_seconds: !!null ''\n"),
         [](const Budget& b) {
             // `!!null` with no value and `!!null ''` both make the optional field absent, not an
             // empty string.
             EXPECT_FALSE(b.description.has_value());
             EXPECT_FALSE(b.timeout_seconds.has_value());
         }},
        {"string tags",
         with_budgets("\n  - id: !!str a\n    command: [!!str 10, ! 11, !!str ~]\n" + rest +
                      "    threshold: 1\n    description: !!str null\n"),
         [](const Budget& b) {
             EXPECT_EQ(b.id, "a");
             // `!!str` and the non-specific `!` keep 10 and 11 as text, and `!!str ~` keeps the
             // tilde instead of making it null.
             EXPECT_EQ(b.command, (std::vector<std::string>{"10", "11", "~"}));
             EXPECT_EQ(b.description, "null");
         }},
        {"aliases",
         "schema_version: 1\nbudgets:\n  - id: a\n    command: &c [make, -s]\n    measure: "
         "elapsed\n    unit: &u seconds\n    direction: max\n    threshold: 1\n  - id: b\n"
         "    command: *c\n    measure: elapsed\n    unit: *u\n    direction: max\n"
         "    threshold: 1\n",
         [](const Budget& b) {
             // Anchored values are copied into the second budget as they were first written.
             EXPECT_EQ(b.command, (std::vector<std::string>{"make", "-s"}));
             EXPECT_EQ(b.unit, "seconds");
         }},
        {"lone CR line breaks",
         "schema_version: 1\rbudgets:\r  - id: a\r    command: [x]\r    measure: elapsed\r"
         "    unit: seconds\r    direction: max\r    threshold: 3\r",
         [](const Budget& b) { EXPECT_EQ(b.threshold, 3.0); }},
        {"characters of several bytes",
         with_budgets("\n  - id: a\n    command: [x]\n" + rest +
                      "    threshold: 1\n    description: \"€ 文 😀 עברית \u0085\"\n"),
         [](const Budget& b) { EXPECT_EQ(b.description, "€ 文 😀 עברית \u0085"); }},
        {"a 1.1 directive is read as 1.2",
         "%YAML 1.1\n---\n" +
             with_budgets("\n  - id: a\n    command: [x]\n" + rest +
                          "    threshold: 1\n    description: 'line\u2028    separator'\n"),
         [](const Budget& b) { EXPECT_EQ(b.description, "line\u2028    separator"); }},
        {"quotes in a row in single-quoted texts",
         with_budgets("\n  - id: a\n    command: ['''''22', 'It''''s', '''''''''', "
                      "'folded\r      over \r\r      lone CRs ''''']\n" +
                      rest + "    threshold: 1\n"),
         [](const Budget& b) {
             // Inside single quotes two quotes stand for one. So '''''22' has four inner quote
             // characters before 22 and becomes ''22, and ten quotes in a row become four. A lone
             // CR is a line break: one break folds into a space, and the empty line between two
             // breaks leaves one newline.
             EXPECT_EQ(b.command, (std::vector<std::string>{"''22", "It''s", "''''",
                                                            "folded over\nlone CRs ''"}));
         }},
        {"CRLF line breaks",
         "schema_version: 1\r\nbudgets:\r\n  - id: a\r\n    command: [x]\r\n    measure: "
         "elapsed\r\n    unit: seconds\r\n    direction: max\r\n    threshold: 4\r\n",
         [](const Budget& b) { EXPECT_EQ(b.threshold, 4.0); }},
    };
    for (const auto& c : cases) {
        const auto file = parse_budgets_text(c.text, "b.yaml");
        ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
        ASSERT_FALSE(file->budgets.empty()) << c.name;
        c.check(file->budgets.back());
    }
}

// What YAML 1.2 refuses is refused, with the place it names; a tag outside
// the core schema or a value its tag does not allow is a problem at the
// value; aliases that name nothing, name their own node, or expand past the
// cap end the read.
TEST(BudgetsReader, BrokenYamlTagsAndAliases) {
    const std::string head = "schema_version: 1\nbudgets:\n  - id: a\n    command: [x]\n"
                             "    measure: elapsed\n    unit: seconds\n    direction: max\n";
    std::string expanding = "schema_version: 1\nx0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 7; ++i) {
        const std::string previous = "*a" + std::to_string(i - 1);
        expanding += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) {
            expanding += (j == 0 ? "" : ", ") + previous;
        }
        expanding += "]\n";
    }
    // One long text named 200 times: few values, many bytes.
    std::string long_text = "schema_version: 1\nx: &t " + std::string(100'000, 'a') + "\ny: [";
    for (int i = 0; i < 200; ++i) {
        long_text += (i == 0 ? "*t" : ", *t");
    }
    long_text += "]\n";
    const ProblemCase cases[] = {
        {"unclosed quote at the end", head + "    threshold: 1\n    description: \"missing",
         "b.yaml: double-quoted scalar without closing quote at line 9 column 19"},
        {"comment against a quote", head + "    threshold: 1\n    description: \"ms\"# the unit\n",
         "b.yaml: invalid comment without whitespace after double-quoted scalar at line 9 column "
         "22"},
        {"comment against a block indicator",
         head + "    threshold: 1\n    description: ># note\n      text\n",
         "b.yaml: invalid comment without whitespace after block scalar indicator at line 9 "
         "column 19"},
        {"escape YAML lacks", head + "    threshold: 1\n    description: \"it\\'s\"\n",
         "b.yaml: invalid escape '\\'' in double-quoted string at line 9 column 21"},
        {"dash opening a flow sequence", head + "    threshold: 1\n    labels: [-, sh]\n",
         "b.yaml: plain scalar cannot start with '-' followed by ,[]{} (in flow context) at line "
         "9 column 14"},
        {"C1 control", head + "    threshold: 1\n    description: \"a\u0080b\"\n",
         "b.yaml: control character U+0080 is not allowed in YAML at line 9 column 20"},
        {"unknown tag", head + "    threshold: !celsius 5\n",
         "b.yaml: budgets[0].threshold: tag !celsius is not one a budgets file knows; YAML's "
         "core schema has !!null, !!bool, !!int, !!float, !!str, !!seq and !!map"},
        {"value its tag refuses", head + "    threshold: !!int 5.5\n",
         "b.yaml: budgets[0].threshold: \"5.5\" is not a valid !!int"},
        {"string tag on a number", head + "    threshold: !!str 5\n",
         "b.yaml: budgets[0].threshold: invalid type: string \"5\", expected f64"},
        {"collection tag on a scalar", head + "    threshold: !!seq 5\n",
         "b.yaml: budgets[0].threshold: tag !!seq does not fit a scalar"},
        {"scalar tag on a sequence", head + "    threshold: 1\n    labels: !!str [a]\n",
         "b.yaml: budgets[0].labels: tag !!str does not fit a sequence"},
        {"alias naming nothing", head + "    threshold: *t\n",
         "b.yaml: alias *t names no anchor before it at line 8 column 16"},
        {"alias inside its own node", head + "    threshold: 1\n    labels: &l [a, *l]\n",
         "b.yaml: alias *l stands inside the node it names at line 9 column 20"},
        {"aliases past the cap", expanding,
         "b.yaml: aliases stand for more than 1000000 values or 16 MiB of text in all, the most a "
         "budgets file may expand to at line 7 column 45"},
        {"aliases past the cap in bytes", long_text,
         "b.yaml: aliases stand for more than 1000000 values or 16 MiB of text in all, the most a "
         "budgets file may expand to at line 3 column 673"},
        {"lines counted at lone CRs", "schema_version: 1\rbudgets:\r  - [\r",
         "b.yaml: flow sequence without a closing bracket at line 4 column 1"},
    };
    // As in ProblemLines, each message is compared whole, and it must include the position where
    // the problem lies.
    for (const auto& c : cases) {
        const auto file = parse_budgets_text(c.text, "b.yaml");
        ASSERT_FALSE(file.has_value()) << c.name;
        EXPECT_EQ(file.error(), c.line) << c.name;
    }
}

} // namespace
} // namespace tallyrig
