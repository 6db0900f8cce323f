// The layout of the tool's JSON text, written as the values come.
#include "core/util/json_writer.hpp"

#include "core/util/double_text.hpp"

#include <charconv>

namespace tallyrig {

// Puts the first entry of a container after a bare line feed and every later entry after ",\n".
// Each entry is indented two spaces per open container: a member of an object inside a top-level
// array sits at depth 2, so it gets 4 spaces.
void JsonWriter::begin_line() {
    text_ += empty_.back() ? "\n" : ",\n";
    empty_.back() = false;
    text_.append(empty_.size() * 2, ' ');
}

// A value after a key stays on the key's line after ": ". A top-level value (no open container)
// gets no line break. An array element starts a line of its own.
void JsonWriter::begin_value() {
    if (after_key_) {
        after_key_ = false;
    } else if (!empty_.empty()) {
        begin_line();
    }
}

// The container is pushed as empty, which decides both the separator of its first entry and how
// close() ends it.
void JsonWriter::open(char bracket) {
    begin_value();
    text_ += bracket;
    empty_.push_back(true);
}

// An empty container closes at once, giving "{}" or "[]". Otherwise the closing bracket goes on
// its own line at the outer depth, measured after the pop: closing a top-level object puts "}" at
// column 0.
void JsonWriter::close(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) {
        text_ += '\n';
        text_.append(empty_.size() * 2, ' ');
    }
    text_ += bracket;
}

void JsonWriter::begin_object() {
    open('{');
}
void JsonWriter::end_object() {
    close('}');
}
void JsonWriter::begin_array() {
    open('[');
}
void JsonWriter::end_array() {
    close(']');
}

// Calls begin_line directly rather than begin_value, so a key always opens a new member line. The
// flag it sets makes the value that follows skip its own line break.
void JsonWriter::key(std::string_view name) {
    begin_line();
    append_quoted(name);
    text_ += ": ";
    after_key_ = true;
}

void JsonWriter::null() {
    begin_value();
    text_ += "null";
}

void JsonWriter::boolean(bool value) {
    begin_value();
    text_ += value ? "true" : "false";
}

void JsonWriter::number(std::uint64_t value) {
    begin_value();
    // Twenty chars hold the largest std::uint64_t, 18446744073709551615, so to_chars cannot run
    // out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
}

void JsonWriter::number(double value) {
    begin_value();
    text_ += json_double(value);
}

void JsonWriter::string(std::string_view value) {
    begin_value();
    append_quoted(value);
}

void JsonWriter::append_quoted(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    text_ += '"';
    std::size_t plain = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // Flushes the plain run before this byte, then skips past the byte itself.
        text_.append(value.substr(plain, i - plain));
        plain = i + 1;
        switch (byte) {
        case '"':
            text_ += "\\\"";
            break;
        case '\\':
            text_ += "\\\\";
            break;
        case '\b':
            text_ += "\\b";
            break;
        case '\t':
            text_ += "\\t";
            break;
        case '\n':
            text_ += "\\n";
            break;
        case '\f':
            text_ += "\\f";
            break;
        case '\r':
            text_ += "\\r";
            break;
        default:
            text_ += "\\u00";
            text_ += hex[byte >> 4];
            text_ += hex[byte & 0x0f];
        }
    }
    // Copies the bytes after the last escaped one, or the whole value when nothing needed
    // escaping.
    text_.append(value.substr(plain));
    text_ += '"';
}

} // namespace tallyrig
