// The text form of a list report: one line per budget, nothing when empty.
#pragma once

#include "core/report/list_report.hpp"
#include "core/util/text_sink.hpp"

#include <expected>

namespace tallyrig {

// "{id} ({file}): {measure} {direction} {threshold} {unit}" and, when the
// budget has labels, " [a, b]". Stops at the first write that fails.
std::expected<void, WriteError> render_list_text(TextSink& out, const ListReport& report);

} // namespace tallyrig
