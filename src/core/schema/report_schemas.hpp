// The `check-report` and `list-report` roots of the schema bundle: the
// shapes the JSON writer gives CheckReport and ListReport, field for field.
#pragma once

#include "core/util/json_value.hpp"

namespace tallyrig {

struct ReportSchemas {
    JsonValue check_report;
    JsonValue list_report;
};

// Both roots, complete with `title`, `$schema` and `$defs`.
ReportSchemas build_report_schemas();

} // namespace tallyrig
