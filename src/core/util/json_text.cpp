// Renders a JSON value tree in the exact text layout reports are read in.
#include "core/util/json_text.hpp"

#include "core/util/double_text.hpp"

namespace tallyrig {
namespace {

void append_string(std::string& text, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    text += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\f':
            text += "\\f";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            if (byte < 0x20) {
                text += "\\u00";
                text += hex[byte >> 4];
                text += hex[byte & 0x0f];
            } else {
                text += c;
            }
        }
    }
    text += '"';
}

void append_indent(std::string& text, int depth) {
    text.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void append_value(std::string& text, const JsonValue& value, int depth);

void append_array(std::string& text, const JsonArray& array, int depth) {
    if (array.empty()) {
        text += "[]";
        return;
    }
    text += "[\n";
    for (std::size_t i = 0; i < array.size(); ++i) {
        append_indent(text, depth + 1);
        append_value(text, array[i], depth + 1);
        text += i + 1 < array.size() ? ",\n" : "\n";
    }
    append_indent(text, depth);
    text += ']';
}

void append_object(std::string& text, const JsonObject& object, int depth) {
    if (object.empty()) {
        text += "{}";
        return;
    }
    text += "{\n";
    for (std::size_t i = 0; i < object.size(); ++i) {
        append_indent(text, depth + 1);
        append_string(text, object[i].key);
        text += ": ";
        append_value(text, object[i].value, depth + 1);
        text += i + 1 < object.size() ? ",\n" : "\n";
    }
    append_indent(text, depth);
    text += '}';
}

void append_value(std::string& text, const JsonValue& value, int depth) {
    std::visit(
        [&](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::nullptr_t>) {
                text += "null";
            } else if constexpr (std::is_same_v<Held, bool>) {
                text += held ? "true" : "false";
            } else if constexpr (std::is_same_v<Held, std::uint64_t>) {
                text += std::to_string(held);
            } else if constexpr (std::is_same_v<Held, double>) {
                text += json_double(held);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                append_string(text, held);
            } else if constexpr (std::is_same_v<Held, JsonArray>) {
                append_array(text, held, depth);
            } else {
                append_object(text, held, depth);
            }
        },
        value.data);
}

} // namespace

std::string render_json_text(const JsonValue& document) {
    std::string text;
    append_value(text, document, 0);
    return text;
}

std::expected<void, WriteError> write_json_document(TextSink& out, const JsonValue& document) {
    std::string text = render_json_text(document);
    text += '\n';
    return out.write(text);
}

} // namespace tallyrig
