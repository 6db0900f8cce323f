// The YAML event reader over every case of the public YAML test suite
// (tests/data/yaml-test-suite): a valid text's events, written in the suite's
// event notation, equal its test.event line for line, and a text the suite
// marks as an error is refused before its stream ends. Every refusal has a
// description, and every refusal and every event a place inside the text.
// All failing cases are reported together, each with its id and name.
#include "core/yaml/yaml_events.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder holding an in.yaml is a case; its id is its path in the suite,
// "2JQS" or "2G84/01".
struct SuiteCase {
    std::string id;
    std::string name;
    fs::path folder;
    bool invalid = false;
};

std::vector<SuiteCase> suite_cases() {
    std::vector<SuiteCase> cases;
    for (const auto& entry : fs::recursive_directory_iterator(TALLYRIG_YAML_TEST_SUITE)) {
        if (entry.path().filename() != "in.yaml") {
            continue;
        }
        const fs::path folder = entry.path().parent_path();
        std::string name = file_text(folder / "===");
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        cases.push_back({fs::relative(folder, TALLYRIG_YAML_TEST_SUITE).generic_string(), name,
                         folder, fs::exists(folder / "error")});
    }
    std::ranges::sort(cases, {}, &SuiteCase::id);
    return cases;
}

// The number of characters on each line of `text`; LF, CRLF and a lone CR
// each end a line, and the text after the last break (possibly empty) is a
// line too.
std::vector<std::size_t> line_widths(std::string_view text) {
    std::vector<std::size_t> widths{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            widths.push_back(0);
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++widths.back();
        }
    }
    return widths;
}

// A scalar's value as the suite writes it: backslash and the control
// characters it escapes as C does, everything else as it is.
std::string escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\0':
            out += "\\0";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

char style_indicator(ScalarStyle style) {
    switch (style) {
    case ScalarStyle::plain:
        return ':';
    case ScalarStyle::single_quoted:
        return '\'';
    case ScalarStyle::double_quoted:
        return '"';
    case ScalarStyle::literal:
        return '|';
    case ScalarStyle::folded:
        return '>';
    }
    return '?';
}

// A node's anchor and tag, in the order the suite writes them.
std::string node_properties(const YamlEvent& event) {
    std::string out;
    if (!event.anchor.empty()) {
        out += " &" + std::string(event.anchor);
    }
    if (!event.tag.empty()) {
        out += " <" + std::string(event.tag) + ">";
    }
    return out;
}

std::string event_line(const YamlEvent& event) {
    switch (event.kind) {
    case YamlEventKind::stream_start:
        return "+STR";
    case YamlEventKind::stream_end:
        return "-STR";
    case YamlEventKind::document_start:
        return event.explicit_marker ? "+DOC ---" : "+DOC";
    case YamlEventKind::document_end:
        return event.explicit_marker ? "-DOC ..." : "-DOC";
    case YamlEventKind::mapping_start:
        return (event.flow ? "+MAP {}" : "+MAP") + node_properties(event);
    case YamlEventKind::mapping_end:
        return "-MAP";
    case YamlEventKind::sequence_start:
        return (event.flow ? "+SEQ []" : "+SEQ") + node_properties(event);
    case YamlEventKind::sequence_end:
        return "-SEQ";
    case YamlEventKind::scalar:
        return "=VAL" + node_properties(event) + " " + style_indicator(event.style) +
               escaped(event.value);
    case YamlEventKind::alias:
        return "=ALI *" + std::string(event.value);
    }
    return "?";
}

// What the reader made of one text: its events in the suite's notation, one
// per line, up to the end or the refusal; and whatever in the reader's
// answers is wrong whatever the text (an event or refusal placed outside
// the text, a refusal without a description).
struct ReadResult {
    std::vector<std::string> event_lines;
    std::optional<YamlSyntaxError> refusal;
    std::vector<std::string> faults;
};

ReadResult read_events(std::string_view text) {
    ReadResult result;
    const std::vector<std::size_t> widths = line_widths(text);
    // A place is a line of the text and a column on it or just after it.
    const auto check_mark = [&](const YamlMark& mark, const std::string& what) {
        if (mark.line < 1 || mark.line > widths.size() || mark.column < 1 ||
            mark.column > widths[mark.line - 1] + 1) {
            result.faults.push_back(what + " at line " + std::to_string(mark.line) + " column " +
                                    std::to_string(mark.column) + ", outside the text");
        }
    };
    YamlEventReader reader(text);
    for (;;) {
        auto next = reader.next();
        if (!next) {
            result.refusal = next.error();
            if (next.error().description.empty()) {
                result.faults.push_back("a refusal without a description");
            }
            check_mark(next.error().mark, "refused");
            return result;
        }
        if (!*next) {
            return result;
        }
        result.event_lines.push_back(event_line(**next));
        check_mark((*next)->mark, result.event_lines.back());
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "line N: expected X, read Y" for the first line where the two differ.
std::string first_difference(const std::vector<std::string>& expected,
                             const std::vector<std::string>& read) {
    const auto [expected_at, read_at] = std::ranges::mismatch(expected, read);
    const auto shown = [](const auto& at, const auto& lines) {
        return at == lines.end() ? std::string("(end)") : "\"" + *at + "\"";
    };
    return "line " + std::to_string(expected_at - expected.begin() + 1) + ": expected " +
           shown(expected_at, expected) + ", read " + shown(read_at, read);
}

TEST(YamlTestSuite, ValidTextsGiveTheSuiteEventsAndInvalidOnesAreRefused) {
    const std::vector<SuiteCase> cases = suite_cases();
    // The suite as committed; a wrong data path must not pass as an empty run.
    ASSERT_EQ(cases.size(), 402u);
    ASSERT_EQ(std::ranges::count(cases, true, &SuiteCase::invalid), 94);

    std::vector<std::string> failures;
    for (const SuiteCase& suite_case : cases) {
        const std::string label = suite_case.id + " (" + suite_case.name + "): ";
        const ReadResult read = read_events(file_text(suite_case.folder / "in.yaml"));
        for (const std::string& fault : read.faults) {
            failures.push_back(label + fault);
        }
        if (suite_case.invalid) {
            if (!read.refusal) {
                failures.push_back(label + "read to the end, not refused");
            }
            continue;
        }
        if (read.refusal) {
            failures.push_back(label + "refused: " + read.refusal->text());
            continue;
        }
        const std::vector<std::string> expected =
            lines_of(file_text(suite_case.folder / "test.event"));
        if (read.event_lines != expected) {
            failures.push_back(label + first_difference(expected, read.event_lines));
        }
    }
    std::string report;
    for (const std::string& failure : failures) {
        report += "\n  " + failure;
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures:" << report;
}

} // namespace
} // namespace tallyrig
