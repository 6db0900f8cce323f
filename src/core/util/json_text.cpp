// Renders a JSON value tree through the JSON writer, which holds the layout.
#include "core/util/json_text.hpp"

#include "core/util/json_writer.hpp"

namespace tallyrig {
namespace {

// Walks the tree depth first, making one writer call per scalar and recursing inside arrays and
// objects, so the writer sees its calls in document order. Members go out in the order stored; any
// sorting must be done beforehand.
void write_value(JsonWriter& writer, const JsonValue& value) {
    std::visit(
        [&](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::nullptr_t>) {
                writer.null();
            } else if constexpr (std::is_same_v<Held, bool>) {
                writer.boolean(held);
            } else if constexpr (std::is_same_v<Held, std::uint64_t> ||
                                 std::is_same_v<Held, double>) {
                // Both number types share this branch, and overload resolution picks the writer's
                // overload by the held type: an integer gives plain digits, while a double goes
                // through the JSON form, so 5.0 stays "5.0" rather than "5".
                writer.number(held);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                writer.string(held);
            } else if constexpr (std::is_same_v<Held, JsonArray>) {
                writer.begin_array();
                for (const JsonValue& element : held) {
                    write_value(writer, element);
                }
                writer.end_array();
            } else {
                // Only JsonObject is left of the variant's alternatives here.
                writer.begin_object();
                for (const JsonMember& member : held) {
                    // The key comes first, as the writer requires.
                    writer.key(member.key);
                    write_value(writer, member.value);
                }
                writer.end_object();
            }
        },
        value.data);
}

} // namespace

std::string render_json_text(const JsonValue& document) {
    std::string text;
    JsonWriter writer(text);
    write_value(writer, document);
    return text;
}

// Renders the whole document first, so the sink gets a single write. Its result is whatever that
// write answers.
std::expected<void, WriteError> write_json_document(TextSink& out, const JsonValue& document) {
    std::string text = render_json_text(document);
    text += '\n';
    return out.write(text);
}

} // namespace tallyrig
