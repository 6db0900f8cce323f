// The pieces every schema of the bundle is made of: the schema of each field
// kind, record and enumeration schemas, definitions and roots.
//
// Members are added in whatever order reads best here; the bundle sorts every
// object by key once, at the end, so no builder needs to care about order.
#pragma once

#include "core/util/json_value.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyrig::schema {

// Schemas of the field kinds, without a description.
JsonValue text();
JsonValue double_number();
JsonValue uint32();
JsonValue uint64();
JsonValue timestamp();
JsonValue list_of(JsonValue item);
JsonValue text_to_text_map();
// `kind` with its `type` turned into the pair [type, "null"].
JsonValue optional(JsonValue kind);
// A reference to the definition `name` under "#/$defs".
JsonValue reference(std::string_view name);

// `schema` with one more member (a constraint or a description).
JsonValue with(JsonValue schema, std::string key, JsonValue value);
JsonValue described(JsonValue schema, std::string description);

struct Property {
    std::string name;
    JsonValue schema; // already described
};

// `additionalProperties` false, the description, the properties and `required`.
JsonValue record(std::string description, std::vector<Property> properties,
                 const std::vector<std::string>& required);

// The names of `properties` in ascending byte order: the `required` of a
// record whose every field is always written.
std::vector<std::string> every_name_sorted(const std::vector<Property>& properties);

struct EnumerationValue {
    std::string name;
    std::string description;
};

// `oneOf` one string constant per value, in the order given.
JsonValue enumeration(std::string description, std::vector<EnumerationValue> values);

struct Definition {
    std::string name;
    JsonValue schema;
};

// A record schema made a root: `$schema`, `title` and `$defs` added.
JsonValue root(std::string title, JsonValue record_schema, std::vector<Definition> definitions);

} // namespace tallyrig::schema

namespace tallyrig {

// The schema of every `schema_version` field: the constant 1.
JsonValue schema_version_schema();

} // namespace tallyrig
