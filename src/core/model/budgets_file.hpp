// The records of one budgets file, as plain values, with the names of their
// keys and enumeration values: the reader, the schema and the reports all
// take those names from here.
//
// Field order is declaration order: it is the order the reader names the
// known keys in its messages and the order reports echo them.
#pragma once

#include <array>
#include <cstddef>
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

// Each enumeration's names, in the order of its values, as files and reports
// write them.
inline constexpr std::array<std::string_view, 2> measure_names = {"elapsed", "reported"};
inline constexpr std::array<std::string_view, 2> direction_names = {"max", "min"};

inline std::string_view to_string(Measure measure) {
    return measure_names[static_cast<std::size_t>(measure)];
}
inline std::string_view to_string(Direction direction) {
    return direction_names[static_cast<std::size_t>(direction)];
}

// A key of a record as files write it, and whether every file must give it.
struct RecordKey {
    std::string_view name;
    bool required = false;
};

// Each record's keys, in declaration order.
inline constexpr std::array<RecordKey, 2> condition_keys = {{{"name", true}, {"command", true}}};
inline constexpr std::array<RecordKey, 9> budget_keys = {{
    {"id", true},
    {"description", false},
    {"labels", false},
    {"measure", true},
    {"command", true},
    {"unit", true},
    {"direction", true},
    {"threshold", true},
    {"timeout_seconds", false},
}};
inline constexpr std::array<RecordKey, 3> file_keys = {
    {{"schema_version", true}, {"conditions", false}, {"budgets", true}}};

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
