// The result file of a reported budget: made empty before the command runs,
// named to it in TALLYRIG_RESULT, read after a clean exit, always removed.
#pragma once

#include "core/load/loaded_file.hpp"
#include "core/model/budgets_file.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tallyrig {

// What a valid result file yields.
struct ReportedResult {
    double value = 0.0; // always finite
    std::optional<std::string> detail;
    std::map<std::string, std::string> conditions;
};

// A result file is a few bytes; more than this is refused unread.
inline constexpr std::size_t max_result_file_bytes = 1024 * 1024;
// Arrays and objects nest at most this deep in a result file.
inline constexpr std::size_t max_result_nesting = 127;

// A new, empty result file, open for the tool, removed when this is destroyed
// (whatever a command put in its place too: another file, a named pipe, a
// socket, a link, an empty directory).
class ResultFile {
  public:
    // Creates "tallyrig-result-XXXXXX.json" with mode 0600 in TMPDIR (made
    // absolute) or /tmp, never replacing a file: a taken name is retried with
    // another. The error reads "{os error} at path {path}".
    static std::expected<ResultFile, std::string> create();

    ResultFile(ResultFile&& other) noexcept;
    ResultFile& operator=(ResultFile&&) = delete;
    ResultFile(const ResultFile&) = delete;
    ~ResultFile();

    const std::filesystem::path& path() const { return path_; }

  private:
    ResultFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

// Reads and checks the file at `path` by its path (a command may replace it).
// `declared` are the file's own condition names, which a result must not reuse.
std::expected<ReportedResult, std::string>
read_result_file(const std::filesystem::path& path,
                 const std::map<std::string, std::string>& declared);

// Measures one reported budget: the result file's life around its command.
std::expected<ReportedResult, std::string>
measure_reported(const LoadedFile& file, const Budget& budget,
                 const std::map<std::string, std::string>& condition_values);

} // namespace tallyrig
