// The reports as JSON documents: one member per field, in declaration order;
// absent optional values as null; conditions by name in byte order;
// enumerations by name; timestamps as RFC 3339 text. Written as they are
// walked, in the layout of util/json_writer, without a tree in between.
#pragma once

#include "core/report/check_report.hpp"
#include "core/report/list_report.hpp"
#include "core/util/text_sink.hpp"

#include <expected>

namespace tallyrig {

// Writes the report as one JSON document and a line feed; answers the first
// write error.
std::expected<void, WriteError> write_json_document(TextSink& out, const CheckReport& report);
std::expected<void, WriteError> write_json_document(TextSink& out, const ListReport& report);

} // namespace tallyrig
