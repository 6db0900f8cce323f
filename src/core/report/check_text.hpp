// The text form of a check report: one line per result, followed by the
// lines of its detail indented by two spaces; nothing when empty.
#pragma once

#include "core/report/check_report.hpp"
#include "core/util/text_sink.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// "budget {id}: {outcome}; host: {host}" per result, then its detail lines.
// Stops at the first write that fails.
std::expected<void, WriteError> render_check_text(TextSink& out, const CheckReport& report);

} // namespace tallyrig
