// Turns the text of a budgets file into records with the strict rules of the
// file format: unknown and repeated keys are errors, missing required keys are
// named in declaration order, scalars are typed by the YAML 1.2 core schema
// (a quoted "5" is a string, never a number), and every failure carries the
// location of the value being read ("budgets[2].threshold").
//
// yaml-cpp builds the node tree; everything about types and messages is ours,
// because yaml-cpp's own conversions accept what the format must refuse
// (quoted numbers, hex where a double belongs, repeated keys). yaml-cpp throws:
// its exceptions, and the decoder's own DecodeError, stop at this file's edge.
#include "core/load/budgets_reader.hpp"

#include "core/load/yaml_documents.hpp"
#include "core/model/bounded_read.hpp"
#include "core/model/double_text.hpp"
#include "core/model/text.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <optional>
#include <span>
#include <stdlib.h>
#include <unistd.h>
#include <vector>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

namespace tallyrig {
namespace {

// A failure inside the decoder: the location of the value being read
// ("" for the document itself) and the message. Never leaves this file.
struct DecodeError {
    std::string location;
    std::string message;
};

std::string field_location(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string index_location(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// ---- scalars typed by the YAML 1.2 core schema ----------------------------

enum class ScalarKind { null, boolean, integer, floating, string };

bool is_plain(const YAML::Node& node) {
    return node.Tag() == "?";
}

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!pred(c)) {
            return false;
        }
    }
    return true;
}

bool is_dec(char c) {
    return c >= '0' && c <= '9';
}
bool is_oct(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_core_integer(std::string_view s) {
    if (s.starts_with("0o")) {
        return all_of(s.substr(2), is_oct);
    }
    if (s.starts_with("0x")) {
        return all_of(s.substr(2), is_hex);
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    return all_of(s, is_dec);
}

bool is_core_float(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        return true;
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        return true;
    }
    // [0-9]+ ( "." [0-9]* )? | "." [0-9]+, then an optional exponent.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_dec(s[i])) {
        ++i, ++int_digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_dec(s[i])) {
            ++i, ++frac_digits;
        }
    }
    if (int_digits == 0 && frac_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            ++i;
        }
        return all_of(s.substr(i), is_dec);
    }
    return i == s.size();
}

ScalarKind scalar_kind(const YAML::Node& node) {
    if (node.IsNull()) {
        return ScalarKind::null;
    }
    if (!is_plain(node)) {
        return ScalarKind::string;
    }
    const std::string& s = node.Scalar();
    if (s == "~" || s == "null" || s == "Null" || s == "NULL") {
        return ScalarKind::null;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        return ScalarKind::boolean;
    }
    if (is_core_integer(s)) {
        return ScalarKind::integer;
    }
    if (is_core_float(s)) {
        return ScalarKind::floating;
    }
    return ScalarKind::string;
}

double parse_core_float(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    // strtod_l with the C locale rounds correctly, ignores the user's locale,
    // and turns overflow into infinity and underflow into zero or a subnormal.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string digits(s);
    const double value = strtod_l(digits.c_str(), nullptr, c_locale);
    return negative ? -value : value;
}

// An integer scalar's value when it fits 64 bits, signed or unsigned.
struct CoreInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool fits = false;
};

CoreInteger parse_core_integer(std::string_view s) {
    CoreInteger integer;
    int base = 10;
    if (s.starts_with("0o")) {
        base = 8, s.remove_prefix(2);
    } else if (s.starts_with("0x")) {
        base = 16, s.remove_prefix(2);
    } else if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        integer.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const auto result = std::from_chars(s.data(), s.data() + s.size(), integer.magnitude, base);
    integer.fits = result.ec == std::errc() && result.ptr == s.data() + s.size();
    if (integer.negative && integer.magnitude == 0) {
        integer.negative = false;
    }
    return integer;
}

// The same number written in hexadecimal: every octal digit is three bits,
// regrouped four at a time from the right.
std::string octal_as_hexadecimal(std::string_view octal) {
    std::string bits;
    for (const char digit : octal) {
        const int value = digit - '0';
        bits += {static_cast<char>('0' + ((value >> 2) & 1)),
                 static_cast<char>('0' + ((value >> 1) & 1)), static_cast<char>('0' + (value & 1))};
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hexadecimal;
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        const int nibble = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                           (bits[i + 3] - '0');
        hexadecimal += "0123456789abcdef"[nibble];
    }
    return hexadecimal;
}

// How messages describe a value that was found: "string \"x\"", "integer `5`", "map", ...
std::string describe_found(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Sequence:
        return "sequence";
    case YAML::NodeType::Map:
        return "map";
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return "unit value";
    case YAML::NodeType::Scalar:
        break;
    }
    switch (scalar_kind(node)) {
    case ScalarKind::null:
        return "unit value";
    case ScalarKind::boolean:
        return "boolean `" + node.Scalar() + "`";
    case ScalarKind::integer:
        return "integer `" + node.Scalar() + "`";
    case ScalarKind::floating:
        return "floating point `" + display_double(parse_core_float(node.Scalar())) + "`";
    case ScalarKind::string:
        break;
    }
    return "string \"" + node.Scalar() + "\"";
}

[[noreturn]] void fail_type(const YAML::Node& node, const std::string& location,
                            std::string_view expected) {
    throw DecodeError{location, "invalid type: " + describe_found(node) + ", expected " +
                                    std::string(expected)};
}

// ---- typed values -----------------------------------------------------------

std::string read_text(const YAML::Node& node, const std::string& location) {
    // Any scalar but null is text as written, so `command: [sleep, 10]` reads "10".
    if (!node.IsScalar() || scalar_kind(node) == ScalarKind::null) {
        fail_type(node, location, "a string");
    }
    return node.Scalar();
}

std::vector<std::string> read_text_list(const YAML::Node& node, const std::string& location) {
    if (!node.IsSequence()) {
        fail_type(node, location, "a sequence");
    }
    // Iterators, not node[i]: yaml-cpp counts a sequence's size by walking it.
    std::vector<std::string> texts;
    std::size_t index = 0;
    for (const auto& element : node) {
        texts.push_back(read_text(element, index_location(location, index++)));
    }
    return texts;
}

template <typename Unsigned>
Unsigned read_unsigned(const YAML::Node& node, const std::string& location,
                       std::string_view type_name) {
    if (!node.IsScalar() || scalar_kind(node) != ScalarKind::integer) {
        fail_type(node, location, type_name);
    }
    const CoreInteger integer = parse_core_integer(node.Scalar());
    if (!integer.fits || integer.negative ||
        integer.magnitude > std::numeric_limits<Unsigned>::max()) {
        throw DecodeError{location, "invalid value: integer `" + node.Scalar() + "`, expected " +
                                        std::string(type_name)};
    }
    return static_cast<Unsigned>(integer.magnitude);
}

double read_double(const YAML::Node& node, const std::string& location) {
    const ScalarKind kind = node.IsScalar() ? scalar_kind(node) : ScalarKind::null;
    if (!node.IsScalar() || (kind != ScalarKind::integer && kind != ScalarKind::floating)) {
        fail_type(node, location, "f64");
    }
    if (kind == ScalarKind::floating) {
        return parse_core_float(node.Scalar());
    }
    const CoreInteger integer = parse_core_integer(node.Scalar());
    if (!integer.fits) {
        // An integer past 64 bits still names a double. strtod reads decimal
        // and hexadecimal ones, correctly rounded; an octal one is rewritten
        // in hexadecimal, digit for digit in binary, so it rounds the same.
        const std::string& text = node.Scalar();
        return parse_core_float(text.starts_with("0o") ? "0x" + octal_as_hexadecimal(text.substr(2))
                                                       : text);
    }
    const auto magnitude = static_cast<double>(integer.magnitude);
    return integer.negative ? -magnitude : magnitude;
}

template <typename Enum, std::size_t N>
Enum read_variant(const YAML::Node& node, const std::string& location, std::string_view enum_name,
                  const std::array<std::string_view, N>& names) {
    if (!node.IsScalar() || scalar_kind(node) == ScalarKind::null) {
        fail_type(node, location, "enum " + std::string(enum_name));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (node.Scalar() == names[i]) {
            return static_cast<Enum>(i);
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        expected += (i == 0 ? "" : ", ") + std::string(names[i]);
    }
    throw DecodeError{location,
                      "unknown variant `" + node.Scalar() + "`, expected one of " + expected};
}

// ---- records --------------------------------------------------------------

// Visits the entries of a mapping in document order, handing each known field
// to `on_field(index, value, location)`; unknown and repeated keys stop the
// read at once. Answers which fields were present.
template <std::size_t N, typename OnField>
std::array<bool, N> read_record(const YAML::Node& node, const std::string& location,
                                std::string_view record_name,
                                const std::array<std::string_view, N>& fields, OnField&& on_field) {
    if (!node.IsMap()) {
        fail_type(node, location, "struct " + std::string(record_name));
    }
    std::array<bool, N> present{};
    for (const auto& entry : node) {
        const YAML::Node& key = entry.first;
        if (!key.IsScalar()) {
            fail_type(key, location, "field identifier");
        }
        const std::string& name = key.Scalar();
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i] == name) {
                index = i;
            }
        }
        if (index == N) {
            std::string expected;
            for (std::size_t i = 0; i < N; ++i) {
                expected += (i == 0 ? "" : ", ") + std::string(fields[i]);
            }
            throw DecodeError{location,
                              "unknown field `" + name + "`, expected one of " + expected};
        }
        if (present[index]) {
            throw DecodeError{location, "duplicate field `" + name + "`"};
        }
        present[index] = true;
        on_field(index, entry.second, field_location(location, name));
    }
    return present;
}

template <std::size_t N>
void require_fields(const std::array<bool, N>& present, const std::array<bool, N>& required,
                    const std::array<std::string_view, N>& fields, const std::string& location) {
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !present[i]) {
            throw DecodeError{location, "missing field `" + std::string(fields[i]) + "`"};
        }
    }
}

bool is_absent(const YAML::Node& node) {
    return node.IsNull() || (node.IsScalar() && scalar_kind(node) == ScalarKind::null);
}

Condition read_condition(const YAML::Node& node, const std::string& location) {
    static constexpr std::array<std::string_view, 2> fields = {"name", "command"};
    static constexpr std::array<bool, 2> required = {true, true};
    Condition condition;
    const auto present =
        read_record(node, location, "Condition", fields,
                    [&](std::size_t index, const YAML::Node& value, const std::string& at) {
                        if (index == 0) {
                            condition.name = read_text(value, at);
                        } else {
                            condition.command = read_text_list(value, at);
                        }
                    });
    require_fields(present, required, fields, location);
    return condition;
}

Budget read_budget(const YAML::Node& node, const std::string& location) {
    static constexpr std::array<std::string_view, 9> fields = {
        "id",   "description", "labels",    "measure",        "command",
        "unit", "direction",   "threshold", "timeout_seconds"};
    static constexpr std::array<bool, 9> required = {true, false, false, true, true,
                                                     true, true,  true,  false};
    static constexpr std::array<std::string_view, 2> measures = {"elapsed", "reported"};
    static constexpr std::array<std::string_view, 2> directions = {"max", "min"};
    Budget budget;
    const auto present = read_record(
        node, location, "Budget", fields,
        [&](std::size_t index, const YAML::Node& value, const std::string& at) {
            switch (index) {
            case 0:
                budget.id = read_text(value, at);
                break;
            case 1:
                if (!is_absent(value)) {
                    budget.description = read_text(value, at);
                }
                break;
            case 2:
                budget.labels = read_text_list(value, at);
                break;
            case 3:
                budget.measure = read_variant<Measure>(value, at, "Measure", measures);
                break;
            case 4:
                budget.command = read_text_list(value, at);
                break;
            case 5:
                budget.unit = read_text(value, at);
                break;
            case 6:
                budget.direction = read_variant<Direction>(value, at, "Direction", directions);
                break;
            case 7:
                budget.threshold = read_double(value, at);
                break;
            case 8:
                if (!is_absent(value)) {
                    budget.timeout_seconds = read_unsigned<std::uint64_t>(value, at, "u64");
                }
                break;
            }
        });
    require_fields(present, required, fields, location);
    return budget;
}

BudgetsFile read_document(const YAML::Node& node) {
    static constexpr std::array<std::string_view, 3> fields = {"schema_version", "conditions",
                                                               "budgets"};
    static constexpr std::array<bool, 3> required = {true, false, true};
    const std::string top;
    BudgetsFile file;
    const auto present =
        read_record(node, top, "BudgetsFile", fields,
                    [&](std::size_t index, const YAML::Node& value, const std::string& at) {
                        if (index == 0) {
                            file.schema_version = read_unsigned<std::uint32_t>(value, at, "u32");
                            return;
                        }
                        if (!value.IsSequence()) {
                            fail_type(value, at, "a sequence");
                        }
                        std::size_t position = 0;
                        for (const auto& element : value) {
                            const std::string element_at = index_location(at, position++);
                            if (index == 1) {
                                file.conditions.push_back(read_condition(element, element_at));
                            } else {
                                file.budgets.push_back(read_budget(element, element_at));
                            }
                        }
                    });
    require_fields(present, required, fields, top);
    return file;
}

std::string problem_line(std::string_view display, const std::string& location,
                         const std::string& message) {
    std::string line(display);
    if (!location.empty() && location != ".") {
        line += ": " + location;
    }
    return line + ": " + message;
}

// YAML admits no control characters but tab and line breaks; the parser
// would otherwise read them, NUL included, as parts of names.
std::optional<std::string> find_control_character(std::string_view text) {
    std::size_t line = 1, column = 1;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", byte);
            return "control character " + std::string(code) + " is not allowed in YAML at line " +
                   std::to_string(line) + " column " + std::to_string(column);
        }
        if (c == '\n') {
            ++line, column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<BudgetsFile, std::string> parse_budgets_text(std::string_view text,
                                                           std::string_view display) {
    if (auto control = find_control_character(text)) {
        return std::unexpected(problem_line(display, "", *control));
    }
    std::vector<YAML::Node> documents;
    try {
        documents = load_yaml_documents(std::string(text));
    } catch (const YAML::DeepRecursion& e) {
        return std::unexpected(problem_line(
            display, "", "nesting deeper than " + std::to_string(e.depth()) + " levels"));
    } catch (const YAML::Exception& e) {
        std::string message = e.msg;
        if (!e.mark.is_null()) {
            message += " at line " + std::to_string(e.mark.line + 1) + " column " +
                       std::to_string(e.mark.column + 1);
        }
        return std::unexpected(problem_line(display, "", message));
    } catch (const std::exception& e) {
        return std::unexpected(problem_line(display, "", e.what()));
    }
    if (documents.empty()) {
        return std::unexpected(
            problem_line(display, "", "no YAML document, expected struct BudgetsFile"));
    }
    if (documents.size() > 1) {
        return std::unexpected(problem_line(
            display, "", "more than one YAML document; a budgets file is one document"));
    }
    try {
        return read_document(documents.front());
    } catch (const DecodeError& e) {
        return std::unexpected(problem_line(display, e.location, e.message));
    } catch (const YAML::Exception& e) {
        return std::unexpected(problem_line(display, "", e.msg));
    }
}

std::expected<BudgetsFile, std::string> read_budgets_file(const std::filesystem::path& path,
                                                          std::string_view display) {
    auto bytes = read_bounded(path, max_budgets_file_bytes, "budgets file");
    if (!bytes) {
        return std::unexpected(std::string(display) + ": cannot read: " + bytes.error());
    }
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected(std::string(display) +
                               ": cannot read: stream did not contain valid UTF-8");
    }
    return parse_budgets_text(*bytes, display);
}

} // namespace tallyrig
