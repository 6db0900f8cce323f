// YAML 1.2's core schema: what kind of value a node is, from its tag, or,
// for an untagged plain scalar, from its text ("5" is an integer, "5.0" a
// float, "~" null, "true" a boolean, anything else a string), and the
// numbers such scalars stand for. A quoted scalar without a tag, or with the
// non-specific tag "!", is always a string.
#pragma once

#include "core/yaml/yaml_events.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tallyrig {

enum class ValueKind { null, boolean, integer, floating, string, sequence, mapping };

// The kind of the node that `start` begins (a scalar or a collection's start
// event), or the problem with its tag: a tag outside the core schema, a
// scalar whose text is no value of its tag (`!!int abc`), a collection tag
// on a scalar or the other way round.
std::expected<ValueKind, std::string> resolve_kind(const YamlEvent& start);

// Whether an untagged plain scalar's text is null: empty, "~" or "null" in
// any of its three spellings.
bool is_core_null(std::string_view text);

// The value of a floating scalar's text, ".inf" and ".nan" forms included;
// correctly rounded, overflow to infinity.
double core_float_value(std::string_view text);

// An integer scalar's value when it fits 64 bits, signed or unsigned.
struct CoreInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool fits = false;
};
CoreInteger core_integer_value(std::string_view text);

// An integer scalar's text as a double, however large: correctly rounded.
double core_integer_as_double(std::string_view text);

// How a tag is written in messages: "!!int" for the core schema's, as
// resolved otherwise.
std::string short_tag(std::string_view tag);

} // namespace tallyrig
