// The text of a JSON value tree, in the layout of json_writer (every JSON
// document the tool writes has it): rendered whole in memory, then handed to
// a sink in one write, followed by a line feed.
#pragma once

#include "core/util/json_value.hpp"
#include "core/util/text_sink.hpp"

#include <expected>
#include <string>

namespace tallyrig {

// The document's text, without the final line feed.
std::string render_json_text(const JsonValue& document);

// Writes the document and a line feed; answers the first write error.
std::expected<void, WriteError> write_json_document(TextSink& out, const JsonValue& document);

} // namespace tallyrig
