// Field-kind schemas and the record, enumeration and root frames.
#include "core/schema/field_schema.hpp"

#include <algorithm>

namespace tallyrig::schema {
namespace {

// The meta-schema that every root names under `$schema`.
constexpr const char* meta_schema_uri = "https://json-schema.org/draft/2020-12/schema";

// Each value is copied into the object, because initializer_list elements are const and cannot be
// moved from.
JsonValue object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonObject object;
    for (const auto& [key, value] : members) {
        object.push_back(JsonMember{key, value});
    }
    return object;
}

} // namespace

JsonValue text() {
    return object({{"type", "string"}});
}

JsonValue double_number() {
    return object({{"format", "double"}, {"type", "number"}});
}

// uint32 and uint64 differ only in `format`. Both state a minimum of 0, which `with` can later
// replace.
JsonValue uint32() {
    return object({{"format", "uint32"}, {"minimum", std::uint64_t{0}}, {"type", "integer"}});
}

JsonValue uint64() {
    return object({{"format", "uint64"}, {"minimum", std::uint64_t{0}}, {"type", "integer"}});
}

JsonValue timestamp() {
    return object({{"format", "date-time"}, {"type", "string"}});
}

JsonValue list_of(JsonValue item) {
    return object({{"items", std::move(item)}, {"type", "array"}});
}

JsonValue text_to_text_map() {
    return object({{"additionalProperties", text()}, {"type", "object"}});
}

// Every member keyed `type` becomes a pair, so text() turns into {"type": ["string", "null"]}. A
// schema with no `type`, such as a reference, comes back unchanged. std::get throws
// std::bad_variant_access if kind is not an object.
JsonValue optional(JsonValue kind) {
    auto& members = std::get<JsonObject>(kind.data);
    for (JsonMember& member : members) {
        if (member.key == "type") {
            member.value = JsonArray{member.value, JsonValue("null")};
        }
    }
    return kind;
}

// Produces "#/$defs/<name>", which resolves only in a root whose `$defs` holds that name.
JsonValue reference(std::string_view name) {
    std::string target = "#/$defs/";
    target += name;
    return object({{"$ref", std::move(target)}});
}

// A member with the same key is replaced in place instead of being duplicated. Applying `with`
// twice with one key leaves a single member holding the later value.
JsonValue with(JsonValue schema, std::string key, JsonValue value) {
    auto& members = std::get<JsonObject>(schema.data);
    const auto existing = std::find_if(members.begin(), members.end(),
                                       [&](const JsonMember& m) { return m.key == key; });
    if (existing != members.end()) {
        existing->value = std::move(value);
    } else {
        members.push_back(JsonMember{std::move(key), std::move(value)});
    }
    return schema;
}

JsonValue described(JsonValue schema, std::string description) {
    return with(std::move(schema), "description", std::move(description));
}

// `additionalProperties` false makes any key outside `properties` invalid. Each property schema is
// moved out of the by-value vector.
JsonValue record(std::string description, std::vector<Property> properties,
                 const std::vector<std::string>& required) {
    JsonObject property_schemas;
    for (Property& property : properties) {
        property_schemas.push_back(JsonMember{property.name, std::move(property.schema)});
    }
    return object({{"additionalProperties", false},
                   {"description", std::move(description)},
                   {"properties", std::move(property_schemas)},
                   {"required", json_string_array(required)},
                   {"type", "object"}});
}

// Sorts with std::string ordering, so a prefix comes first: "headroom" precedes
// "headroom_percent".
std::vector<std::string> every_name_sorted(const std::vector<Property>& properties) {
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const Property& property : properties) {
        names.push_back(property.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each value becomes a `oneOf` branch: a string `const` with its own description.
JsonValue enumeration(std::string description, std::vector<EnumerationValue> values) {
    JsonArray one_of;
    for (EnumerationValue& value : values) {
        one_of.push_back(object({{"const", std::move(value.name)},
                                 {"description", std::move(value.description)},
                                 {"type", "string"}}));
    }
    return object({{"description", std::move(description)}, {"oneOf", std::move(one_of)}});
}

// `$defs` is added to the record schema itself, so the root's "#/$defs/..." references resolve
// against it. `$schema` and `title` are added the same way.
JsonValue root(std::string title, JsonValue record_schema, std::vector<Definition> definitions) {
    JsonObject defs;
    for (Definition& definition : definitions) {
        defs.push_back(JsonMember{std::move(definition.name), std::move(definition.schema)});
    }
    JsonValue schema = with(std::move(record_schema), "$defs", std::move(defs));
    schema = with(std::move(schema), "$schema", meta_schema_uri);
    return with(std::move(schema), "title", std::move(title));
}

} // namespace tallyrig::schema

namespace tallyrig {

// Sits outside the schema namespace and is built from members directly: an integer type fixed to
// the constant 1.
JsonValue schema_version_schema() {
    JsonObject members;
    members.push_back(JsonMember{"const", std::uint64_t{1}});
    members.push_back(JsonMember{"type", "integer"});
    return members;
}

} // namespace tallyrig
