// The one JSON document a run writes: rendered whole in memory, then handed
// to standard output in one write, followed by a line feed.
//
// Layout: two spaces per level, one member or element per line, an opening
// brace or bracket on its key's line, `{}` and `[]` for empty containers.
// Strings escape only the quote, the backslash and bytes below 0x20; doubles
// are written in the JSON form of double_text.
#pragma once

#include "cli/report_output.hpp"
#include "core/report/check_report.hpp"
#include "core/report/list_report.hpp"
#include "core/util/json_value.hpp"

#include <expected>
#include <string>

namespace tallyrig {

// The document's text, without the final line feed.
std::string render_json_text(const JsonValue& document);

// Writes the document and a line feed; answers the first write error.
std::expected<void, WriteError> write_json_document(ReportOutput& out, const JsonValue& document);
std::expected<void, WriteError> write_json_document(ReportOutput& out, const CheckReport& report);
std::expected<void, WriteError> write_json_document(ReportOutput& out, const ListReport& report);

} // namespace tallyrig
