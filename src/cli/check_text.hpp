// The text form of a check report: one line per result, followed by the
// lines of its detail indented by two spaces; nothing when empty.
#pragma once

#include "cli/report_output.hpp"
#include "core/report/check_report.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// "budget {id}: {outcome}; host: {host}" per result, then its detail lines.
// Stops at the first write that fails.
std::expected<void, WriteError> render_check_text(ReportOutput& out, const CheckReport& report);

// The lines of a detail text: split at line feeds, a carriage return just
// before a line feed dropped with it, no empty last line after a final line
// feed, and none at all for an empty text.
std::vector<std::string_view> detail_lines(std::string_view detail);

} // namespace tallyrig
