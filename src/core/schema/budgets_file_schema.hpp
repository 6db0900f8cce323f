// The `budgets-file` root of the schema bundle, and the definitions of the
// two budgets-file enumerations that the report schemas share.
#pragma once

#include "core/util/json_value.hpp"

namespace tallyrig {

// The root schema of one budgets file, with its `$defs`.
JsonValue budgets_file_schema();

// The definitions `Measure` and `Direction`.
JsonValue measure_schema();
JsonValue direction_schema();

} // namespace tallyrig
