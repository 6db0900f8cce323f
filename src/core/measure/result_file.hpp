// The result file of a reported budget, read after its command exited
// cleanly: one JSON object with a value, and maybe a detail and conditions.
#pragma once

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
inline constexpr std::size_t max_result_file_bytes = std::size_t{1024} * 1024;
// Arrays and objects nest at most this deep in a result file.
inline constexpr std::size_t max_result_nesting = 127;

// Reads and checks the file at `path` by its path (a command may replace it).
// `declared` are the file's own condition names, which a result must not reuse.
std::expected<ReportedResult, std::string>
read_result_file(const std::filesystem::path& path,
                 const std::map<std::string, std::string>& declared);

} // namespace tallyrig
