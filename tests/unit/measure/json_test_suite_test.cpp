// The result-file reader over every parsing case of the public JSONTestSuite
// (tests/data/json-test-suite): a text the suite calls JSON (y_) is read as
// JSON, one it calls not JSON (n_) is refused as unreadable, not JSON or
// empty, and every message, the implementation-defined (i_) cases' too, is
// valid UTF-8.
#include "core/measure/result_file.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

// The problems that say the bytes are not a JSON text at all; every later
// check concerns what the JSON holds.
bool refuses_as_not_json(const std::string& problem) {
    return problem.starts_with("the result file is not valid JSON (") ||
           problem.starts_with("cannot read the result file TALLYRIG_RESULT names: stream did "
                               "not contain valid UTF-8") ||
           problem.starts_with("the command left its result file empty");
}

bool cannot_read(const std::string& problem) {
    return problem.starts_with("cannot read the result file");
}

TEST(JsonTestSuite, ValidJsonIsReadInvalidIsRefusedAndEveryMessageIsUtf8) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(TALLYRIG_JSON_TEST_SUITE)) {
        files.push_back(entry.path());
    }
    std::ranges::sort(files);
    // The suite as committed; a wrong data path must not pass as an empty run.
    ASSERT_EQ(files.size(), 318u);

    std::vector<std::string> valid_refused, invalid_accepted, not_utf8;
    for (const fs::path& file : files) {
        const std::string name = file.filename().native();
        const auto result = read_result_file(file, {});
        const std::string problem = result ? "" : result.error();
        if (!is_valid_utf8(problem)) {
            not_utf8.push_back(name);
        }
        if (name.starts_with("y_") && (refuses_as_not_json(problem) || cannot_read(problem))) {
            valid_refused.push_back(name + ": " + lossy_utf8(problem));
        }
        if (name.starts_with("n_") && !refuses_as_not_json(problem)) {
            invalid_accepted.push_back(name + ": " + (result ? "accepted" : lossy_utf8(problem)));
        }
    }
    EXPECT_EQ(valid_refused, std::vector<std::string>{});
    EXPECT_EQ(invalid_accepted, std::vector<std::string>{});
    EXPECT_EQ(not_utf8, std::vector<std::string>{});
}

} // namespace
} // namespace tallyrig
