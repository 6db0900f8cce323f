// Writes JSON text piece by piece, in the one layout every JSON document the
// tool writes has, so that a large document need not exist as a tree first.
//
// Layout: two spaces per level, one member or element per line, an opening
// brace or bracket on its key's line, `{}` and `[]` for empty containers.
// Strings escape only the quote, the backslash and bytes below 0x20; doubles
// are written in the JSON form of double_text. The caller keeps the calls in
// the order of a well-formed document: a key before each member's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

class JsonWriter {
  public:
    // Appends to `text`, which may be emptied between calls (the writer only
    // appends), so a long document can be handed on in parts.
    explicit JsonWriter(std::string& text) : text_(text) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void number(std::uint64_t value);
    void number(double value);
    void string(std::string_view value);

  private:
    void open(char bracket);
    void close(char bracket);
    // Starts a value: after its key, or on a line of its own in an array.
    void begin_value();
    void begin_line();
    void append_quoted(std::string_view value);

    std::string& text_;
    std::vector<bool> empty_; // per open container: nothing written in it yet
    bool after_key_ = false;
};

} // namespace tallyrig
