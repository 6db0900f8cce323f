// The events of a YAML 1.2 text, one at a time, as the YAML library's
// parser produces them: no document tree is built, so memory stays near the
// size of the text whatever it holds. Tags come resolved to their full form
// (`!!float` is "tag:yaml.org,2002:float"); aliases come as names, for the
// reader to resolve. A syntax error ends the stream with the library's
// description and the place it names.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallyrig {

enum class YamlEventKind {
    stream_start,
    stream_end,
    document_start,
    document_end,
    mapping_start,
    mapping_end,
    sequence_start,
    sequence_end,
    scalar,
    alias,
};

enum class ScalarStyle { plain, single_quoted, double_quoted, literal, folded };

// A place in the text, both counted from 1; LF, CRLF and a lone CR each end a line.
struct YamlMark {
    std::size_t line = 1;
    std::size_t column = 1;
};

// One event. The views stay valid until the next call to next().
struct YamlEvent {
    YamlEventKind kind = YamlEventKind::stream_start;
    // A scalar's value; an alias's anchor name.
    std::string_view value;
    // The anchor a node is given, or empty.
    std::string_view anchor;
    // The resolved tag of a node, or empty when it has none; "!" for the
    // non-specific tag.
    std::string_view tag;
    ScalarStyle style = ScalarStyle::plain;
    // A collection written in flow style ("[...]", "{...}").
    bool flow = false;
    // A document start or end written out ("---", "...").
    bool explicit_marker = false;
    YamlMark mark;
};

// What the parser refused: its description and where.
struct YamlSyntaxError {
    std::string description;
    YamlMark mark;

    // "{description} at line L column C"
    std::string text() const;
};

// Reads the events of `text`, which must outlive the reader.
class YamlEventReader {
  public:
    explicit YamlEventReader(std::string_view text);
    ~YamlEventReader();
    YamlEventReader(const YamlEventReader&) = delete;
    YamlEventReader& operator=(const YamlEventReader&) = delete;

    // The next event; nothing after stream_end; an error once the text
    // breaks the YAML grammar (and again on every later call).
    std::expected<std::optional<YamlEvent>, YamlSyntaxError> next();

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// The full forms of the core schema's tags.
inline constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

} // namespace tallyrig
