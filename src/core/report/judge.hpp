// A measured value judged against its budget: the verdict, the headroom
// and the headroom percent a result carries. Arithmetic is plain IEEE
// double: the percent is divided first, then multiplied.
#pragma once

#include "core/report/check_result.hpp"

namespace tallyrig {

// Fills verdict, headroom and headroom_percent from a measured value; an
// error when the headroom or its percent is past the range of a double.
void judge(CheckResult& result, double actual);

} // namespace tallyrig
