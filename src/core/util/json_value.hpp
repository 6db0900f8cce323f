// A small tree of JSON values: what the reports become before they are
// written, and what the schema bundle is built as.
//
// Object members keep the order they were added in; `sorted_by_key` is the
// one place that reorders them. Numbers are either unsigned integers or
// doubles, because nothing this tool writes needs a negative integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallyrig {

struct JsonValue;
struct JsonMember;

using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

struct JsonValue {
    using Data = std::variant<std::nullptr_t, bool, std::uint64_t, double, std::string, JsonArray,
                              JsonObject>;

    Data data;

    // Defined below JsonMember: making `data` needs every alternative of the
    // variant complete, and clang checks that where the body is written.
    JsonValue();
    JsonValue(std::nullptr_t);
    JsonValue(bool value);
    JsonValue(std::uint64_t value);
    JsonValue(std::uint32_t value);
    JsonValue(double value);
    JsonValue(std::string value);
    JsonValue(const char* value);
    JsonValue(JsonArray value);
    JsonValue(JsonObject value);

    bool operator==(const JsonValue&) const = default;
};

struct JsonMember {
    std::string key;
    JsonValue value;

    bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() : data(nullptr) {}
inline JsonValue::JsonValue(std::nullptr_t) : data(nullptr) {}
inline JsonValue::JsonValue(bool value) : data(value) {}
inline JsonValue::JsonValue(std::uint64_t value) : data(value) {}
inline JsonValue::JsonValue(std::uint32_t value) : data(std::uint64_t{value}) {}
inline JsonValue::JsonValue(double value) : data(value) {}
inline JsonValue::JsonValue(std::string value) : data(std::move(value)) {}
inline JsonValue::JsonValue(const char* value) : data(std::string(value)) {}
inline JsonValue::JsonValue(JsonArray value) : data(std::move(value)) {}
inline JsonValue::JsonValue(JsonObject value) : data(std::move(value)) {}

// An array of strings, in the order given.
JsonValue json_string_array(const std::vector<std::string>& texts);

// `value` with the members of every object, at every depth, in ascending
// byte order of their keys. Arrays keep their order.
JsonValue sorted_by_key(JsonValue value);

// The member named `key` of an object, or nullptr when there is none or
// `value` is not an object.
const JsonValue* find_member(const JsonValue& value, std::string_view key);

} // namespace tallyrig
