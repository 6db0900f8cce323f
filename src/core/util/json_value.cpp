// Building helpers for the JSON value tree; sorting keeps every member and
// reorders only object members, never array elements.
#include "core/util/json_value.hpp"

#include <algorithm>

namespace tallyrig {

JsonValue json_string_array(const std::vector<std::string>& texts) {
    JsonArray array;
    array.reserve(texts.size());
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return array;
}

JsonValue sorted_by_key(JsonValue value) {
    if (auto* array = std::get_if<JsonArray>(&value.data)) {
        for (JsonValue& element : *array) {
            element = sorted_by_key(std::move(element));
        }
    } else if (auto* object = std::get_if<JsonObject>(&value.data)) {
        for (JsonMember& member : *object) {
            member.value = sorted_by_key(std::move(member.value));
        }
        // std::string compares its chars as unsigned, which is byte order.
        std::stable_sort(object->begin(), object->end(),
                         [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    }
    return value;
}

const JsonValue* find_member(const JsonValue& value, std::string_view key) {
    const auto* object = std::get_if<JsonObject>(&value.data);
    if (object == nullptr) {
        return nullptr;
    }
    for (const JsonMember& member : *object) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

} // namespace tallyrig
