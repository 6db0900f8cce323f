// Check and list reports as JSON documents: every field written, in record
// order, with null for nothing.
#include "captured_output.hpp"
#include "core/report/report_json.hpp"
#include "core/util/json_text.hpp"
#include "report_fixtures.hpp"

#include <gtest/gtest.h>

namespace tallyrig {
namespace {

using testing::error_result;
using testing::within_result;

// The template serves both the CheckReport and ListReport overloads of write_json_document. A
// failed write is flagged, but the text captured so far is still returned.
template <typename Report> std::string document(const Report& report) {
    testing::CapturedOutput captured;
    EXPECT_TRUE(write_json_document(captured.out(), report));
    return captured.text();
}

// Even a default-constructed report writes schema_version 1. The empty results array stays on its
// own line as [].
TEST(CheckReportJson, NothingSelectedIsFourLines) {
    EXPECT_EQ(document(CheckReport{}), "{\n  \"schema_version\": 1,\n  \"results\": []\n}\n");
}

// The conditions are given b first, yet they are written a then b, sorted by key. The 500'000'000
// nanoseconds of ended_at appear as ".500". threshold 20 is written "20.0" to mark a double, while
// cpus, an integer, stays "8". Unset detail and error become null.
TEST(CheckReportJson, WithinResultWholeDocument) {
    CheckResult result = within_result();
    result.labels = {"ci"};
    result.host.conditions = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(document(CheckReport{1, {result}}), R"({
  "schema_version": 1,
  "results": [
    {
      "id": "build",
      "file": "budgets.yaml",
      "labels": [
        "ci"
      ],
      "unit": "seconds",
      "direction": "max",
      "threshold": 20.0,
      "verdict": "within",
      "actual": 12.5,
      "headroom": 7.5,
      "headroom_percent": 37.5,
      "detail": null,
      "error": null,
      "started_at": "2024-05-01T12:00:00Z",
      "ended_at": "2024-05-01T12:00:00.500Z",
      "host": {
        "load1": 0.52,
        "cpus": 8,
        "mem_available_mib": 3012,
        "conditions": {
          "a": "1",
          "b": "2"
        }
      }
    }
  ]
}
)");
}

// A report far longer than one part of the text handed to the sink reads as
// the one-result document's entry repeated, joined by commas, whatever the
// part boundaries fall on.
TEST(CheckReportJson, LongReportIsTheEntriesJoined) {
    // Stripping the fixed head and tail from a one-result document isolates the exact text of one
    // entry. That entry then builds the expected long document.
    CheckResult result = within_result();
    result.labels = {"ci"};
    const std::string single = document(CheckReport{1, {result}});
    const std::string head = "{\n  \"schema_version\": 1,\n  \"results\": [\n";
    const std::string tail = "\n  ]\n}\n";
    ASSERT_TRUE(single.starts_with(head) && single.ends_with(tail)) << single;
    const std::string entry = single.substr(head.size(), single.size() - head.size() - tail.size());
    constexpr std::size_t count = 500; // about 300 KiB
    std::string expected = head;
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are joined by a comma and a line feed, with no comma after the last one.
        expected += i == 0 ? entry : ",\n" + entry;
    }
    expected += tail;
    EXPECT_EQ(document(CheckReport{1, std::vector<CheckResult>(count, result)}), expected);
}

TEST(CheckReportJson, ErrorResultWritesNullsAndEscapedError) {
    CheckResult result = error_result("line\nnext\ttab \"q\" \x1b");
    result.direction = Direction::min;
    result.host =
        Host{.load1 = std::nullopt, .cpus = 4, .mem_available_mib = std::nullopt, .conditions = {}};
    const std::string text = document(CheckReport{1, {result}});
    for (const char* member :
         {"\"direction\": \"min\",", "\"verdict\": \"error\",", "\"actual\": null,",
          "\"headroom\": null,", "\"headroom_percent\": null,", "\"detail\": null,",
          R"("error": "line\nnext\ttab \"q\" \u001b",)", "\"labels\": [],", "\"load1\": null,",
          "\"cpus\": 4,", "\"mem_available_mib\": null,", "\"conditions\": {}"}) {
        EXPECT_NE(text.find(member), std::string::npos) << member << "\n" << text;
    }
}

// A zero threshold is written "0.0". 1e21 switches to exponent form "1e+21". 0.1 + 0.2 is written
// with the 17 digits that read back as the same double. An empty detail is written as "" and kept
// apart from null.
TEST(CheckReportJson, NumbersOfAResult) {
    CheckResult result = within_result();
    result.threshold = 0;
    result.actual = 1e21;
    result.headroom = 0.1 + 0.2;
    result.headroom_percent.reset();
    result.detail = "";
    const std::string text = document(CheckReport{1, {result}});
    for (const char* member :
         {"\"threshold\": 0.0,", "\"actual\": 1e+21,", "\"headroom\": 0.30000000000000004,",
          "\"headroom_percent\": null,", "\"detail\": \"\","}) {
        EXPECT_NE(text.find(member), std::string::npos) << member << "\n" << text;
    }
}

// The member order is id, file, description and then the budget fields. Both nullable members are
// written as null in the bare entry instead of being left out. 120 is written "120.0" and 1.5e-7
// keeps its exponent form.
TEST(ListReportJson, WholeDocument) {
    const ListedBudget full{.file = "dir/budgets.yaml",
                            .budget = Budget{.id = "build",
                                             .description = "Wall time",
                                             .labels = {"ci", "slow"},
                                             .measure = Measure::elapsed,
                                             .command = {"make", "-s"},
                                             .unit = "seconds",
                                             .direction = Direction::max,
                                             .threshold = 120,
                                             .timeout_seconds = 600}};
    const ListedBudget bare{.file = "budgets.yaml",
                            .budget = Budget{.id = "size",
                                             .description = std::nullopt,
                                             .labels = {},
                                             .measure = Measure::reported,
                                             .command = {"du"},
                                             .unit = "kb",
                                             .direction = Direction::min,
                                             .threshold = 1.5e-7,
                                             .timeout_seconds = std::nullopt}};
    EXPECT_EQ(document(ListReport{1, {full, bare}}), R"({
  "schema_version": 1,
  "budgets": [
    {
      "id": "build",
      "file": "dir/budgets.yaml",
      "description": "Wall time",
      "labels": [
        "ci",
        "slow"
      ],
      "measure": "elapsed",
      "command": [
        "make",
        "-s"
      ],
      "unit": "seconds",
      "direction": "max",
      "threshold": 120.0,
      "timeout_seconds": 600
    },
    {
      "id": "size",
      "file": "budgets.yaml",
      "description": null,
      "labels": [],
      "measure": "reported",
      "command": [
        "du"
      ],
      "unit": "kb",
      "direction": "min",
      "threshold": 1.5e-7,
      "timeout_seconds": null
    }
  ]
}
)");
}

// An empty list report keeps its budgets member as an empty array.
TEST(ListReportJson, EmptyReport) {
    EXPECT_EQ(document(ListReport{}), "{\n  \"schema_version\": 1,\n  \"budgets\": []\n}\n");
}

} // namespace
} // namespace tallyrig
