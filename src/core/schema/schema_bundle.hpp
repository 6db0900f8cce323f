// The document `schema` prints: the schemas of the budgets file and of the
// two JSON reports, under `roots`, with the bundle's `version`.
#pragma once

#include "core/util/json_value.hpp"

namespace tallyrig {

// The fixed bundle, every object's members already in ascending byte order
// of their keys. Reads nothing and cannot fail.
JsonValue build_schema_bundle();

} // namespace tallyrig
