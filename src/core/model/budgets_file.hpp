// The records of one budgets file, as plain values.
//
// Field order is declaration order: it is the order the reader names the
// known keys in its messages and the order reports echo them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// The name of a budgets file: read when no path is given, searched for with --recursive.
inline constexpr std::string_view budgets_file_name = "budgets.yaml";

enum class Measure { elapsed, reported };
enum class Direction { max, min };

std::string_view to_string(Measure measure);
std::string_view to_string(Direction direction);

struct Condition {
    std::string name;
    std::vector<std::string> command;

    bool operator==(const Condition&) const = default;
};

struct Budget {
    std::string id;
    std::optional<std::string> description;
    std::vector<std::string> labels;
    Measure measure = Measure::elapsed;
    std::vector<std::string> command;
    std::string unit;
    Direction direction = Direction::max;
    double threshold = 0.0;
    std::optional<std::uint64_t> timeout_seconds;

    bool operator==(const Budget&) const = default;
};

struct BudgetsFile {
    std::uint32_t schema_version = 0;
    std::vector<Condition> conditions;
    std::vector<Budget> budgets;

    bool operator==(const BudgetsFile&) const = default;
};

} // namespace tallyrig
