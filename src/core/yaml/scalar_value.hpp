// A scalar's value, read from its source text by the rules of its style:
// line folding of plain and quoted scalars, the escapes of double-quoted
// ones, and the header, indentation and chomping of literal and folded
// block scalars. The YAML library finds where a scalar is and which style
// it has; the value is read here, from the text itself, because the text
// libfyaml 0.7 builds for a scalar is wrong in corners (for one form it
// holds bytes it never wrote). A value that equals its source is given back
// as a view into the source; any other is built in the buffer passed in.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tallyrig {

// What a source holds that no scalar may, and where: a byte offset into the
// source passed in. The parser refuses these first; this is the reader
// refusing rather than guessing should one ever get past it.
struct ScalarValueError {
    std::string description;
    std::size_t offset = 0;
};

// A plain scalar's value; `source` is the scalar from its first to its last
// character.
std::string_view plain_value(std::string_view source, std::string& buffer);

// A single-quoted scalar's value; `source` is what stands between the quotes.
std::string_view single_quoted_value(std::string_view source, std::string& buffer);

// A double-quoted scalar's value; `source` is what stands between the quotes.
std::expected<std::string_view, ScalarValueError> double_quoted_value(std::string_view source,
                                                                      std::string& buffer);

// A literal or folded block scalar's value. `header` starts at its "|" or
// ">" (the indicators follow it); `content` is every line after the header
// line that belongs to the scalar, trailing empty lines included; and
// `parent_indent` is the indentation of the collection the scalar is a
// value of, -1 for a scalar outside any. An error's offset is in `header`.
std::expected<std::string_view, ScalarValueError> block_scalar_value(std::string_view header,
                                                                     std::string_view content,
                                                                     int parent_indent,
                                                                     std::string& buffer);

} // namespace tallyrig
