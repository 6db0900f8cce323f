// Reads one budgets file from YAML into a BudgetsFile, or answers the one
// problem line that says why it cannot: "{display}: {location}: {message}",
// or "{display}: {message}" when the failure is not inside any value.
#pragma once

#include "core/model/budgets_file.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyrig {

// A budgets file is a few kilobytes; anything past this is refused unread,
// which also ends reads of endless files such as /dev/zero.
inline constexpr std::size_t max_budgets_file_bytes = std::size_t{1024} * 1024;

std::expected<BudgetsFile, std::string> read_budgets_file(const std::filesystem::path& path,
                                                          std::string_view display);

// The same, from text already in memory (`display` still names it in the
// line); text that is not UTF-8 is refused as the file read would refuse it.
std::expected<BudgetsFile, std::string> parse_budgets_text(std::string_view text,
                                                           std::string_view display);

} // namespace tallyrig
