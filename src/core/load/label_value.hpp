// A label given with --label or --exclude-label is compared with the budgets'
// labels exactly as typed, and labels are never checked against those the
// files carry. A value outside the label pattern, though, can never match any
// label: these tell such a value apart and guess the labels it was meant to
// name, so that the run can say so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// True when some budget could carry `value` as a label: it matches the id
// pattern, which labels share.
bool can_match_a_label(std::string_view value);

// The labels a value was likely meant to name: split at commas and white
// space, lower-cased, each once, in order ("Size, tests" gives size and
// tests). Empty when that leaves nothing, or anything that is still no label.
std::vector<std::string> labels_meant_by(std::string_view value);

} // namespace tallyrig
