// One budget's measurement, as `check` reports it.
//
// Field order is the order both report forms write them in. On an error
// verdict `actual`, `headroom`, `headroom_percent` and `detail` are absent
// and `error` says why; otherwise `error` is absent.
#pragma once

#include "core/model/budgets_file.hpp"
#include "core/report/host.hpp"
#include "core/report/timestamp.hpp"
#include "core/report/verdict.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tallyrig {

struct CheckResult {
    std::string id;
    std::string file; // the display text of the budget's file
    std::vector<std::string> labels;
    std::string unit;
    Direction direction = Direction::max;
    double threshold = 0.0;
    Verdict verdict = Verdict::error;
    std::optional<double> actual;
    std::optional<double> headroom;
    std::optional<double> headroom_percent; // also absent when the threshold is 0
    std::optional<std::string> detail;
    std::optional<std::string> error;
    Timestamp started_at;
    Timestamp ended_at; // never before started_at
    Host host;

    bool operator==(const CheckResult&) const = default;
};

} // namespace tallyrig
