// What `check` answers with: one result per selected budget, in selection order.
#pragma once

#include "core/report/check_result.hpp"

#include <cstdint>
#include <vector>

namespace tallyrig {

struct CheckReport {
    std::uint32_t schema_version = 1;
    std::vector<CheckResult> results;

    bool operator==(const CheckReport&) const = default;
};

} // namespace tallyrig
