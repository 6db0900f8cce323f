// Record-to-tree conversion; the order of the members here is the order the
// documents are read in, so it follows the records field for field.
#include "core/report/report_json.hpp"

#include "core/report/rfc3339_timestamp.hpp"
#include "core/util/json_text.hpp"

namespace tallyrig {
namespace {

template <typename T> JsonValue or_null(const std::optional<T>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

JsonValue host_json(const Host& host) {
    JsonObject conditions;
    for (const auto& [name, value] : host.conditions) {
        conditions.push_back(JsonMember{name, value});
    }
    return JsonObject{
        {"load1", or_null(host.load1)},
        {"cpus", host.cpus},
        {"mem_available_mib", or_null(host.mem_available_mib)},
        {"conditions", std::move(conditions)},
    };
}

JsonValue result_json(const CheckResult& result) {
    return JsonObject{
        {"id", result.id},
        {"file", result.file},
        {"labels", json_string_array(result.labels)},
        {"unit", result.unit},
        {"direction", std::string(to_string(result.direction))},
        {"threshold", result.threshold},
        {"verdict", std::string(to_string(result.verdict))},
        {"actual", or_null(result.actual)},
        {"headroom", or_null(result.headroom)},
        {"headroom_percent", or_null(result.headroom_percent)},
        {"detail", or_null(result.detail)},
        {"error", or_null(result.error)},
        {"started_at", rfc3339_timestamp(result.started_at)},
        {"ended_at", rfc3339_timestamp(result.ended_at)},
        {"host", host_json(result.host)},
    };
}

JsonValue listed_json(const ListedBudget& listed) {
    const Budget& budget = listed.budget;
    return JsonObject{
        {"id", budget.id},
        {"file", listed.file},
        {"description", or_null(budget.description)},
        {"labels", json_string_array(budget.labels)},
        {"measure", std::string(to_string(budget.measure))},
        {"command", json_string_array(budget.command)},
        {"unit", budget.unit},
        {"direction", std::string(to_string(budget.direction))},
        {"threshold", budget.threshold},
        {"timeout_seconds", or_null(budget.timeout_seconds)},
    };
}

} // namespace

JsonValue to_json(const CheckReport& report) {
    JsonArray results;
    for (const CheckResult& result : report.results) {
        results.push_back(result_json(result));
    }
    return JsonObject{{"schema_version", report.schema_version}, {"results", std::move(results)}};
}

JsonValue to_json(const ListReport& report) {
    JsonArray budgets;
    for (const ListedBudget& budget : report.budgets) {
        budgets.push_back(listed_json(budget));
    }
    return JsonObject{{"schema_version", report.schema_version}, {"budgets", std::move(budgets)}};
}

std::expected<void, WriteError> write_json_document(TextSink& out, const CheckReport& report) {
    return write_json_document(out, to_json(report));
}

std::expected<void, WriteError> write_json_document(TextSink& out, const ListReport& report) {
    return write_json_document(out, to_json(report));
}

} // namespace tallyrig
