// Report schemas carry no constraint beyond each field's kind. The records
// nested in a report always write every field (null for nothing), so each
// lists all of its properties under `required`, in sorted order.
#include "core/schema/report_schemas.hpp"

#include "core/report/verdict.hpp"
#include "core/schema/budgets_file_schema.hpp"
#include "core/schema/field_schema.hpp"

namespace tallyrig {
namespace {

using namespace schema;

// The sorted names are taken before `properties` is moved into record. Taking them afterward would
// read a moved-from vector.
JsonValue every_field_required(std::string description, std::vector<Property> properties) {
    const std::vector<std::string> required = every_name_sorted(properties);
    return record(std::move(description), std::move(properties), required);
}

// Builds the CheckResult definition. Its fifteen properties are the fifteen keys write_result
// writes. The five nullable ones (actual, detail, error, headroom and headroom_percent) are still
// required, because the writer outputs null for them.
JsonValue check_result_schema() {
    // Example under `max` with a threshold of 10: an actual of 8 gives headroom 2 and
    // headroom_percent 20, while an actual of 12 gives -2 and -20.
    return every_field_required(
        "One budget's measurement.",
        {
            {"actual",
             described(optional(double_number()), "The measured value; null on an error.")},
            {"detail",
             described(optional(text()),
                       "The `detail` a `reported` command wrote; null when it wrote none.")},
            {"direction", described(reference("Direction"), "The budget's direction.")},
            {"ended_at", described(timestamp(), "When the measurement ended (RFC 3339), never "
                                                "before `started_at`.")},
            {"error", described(optional(text()),
                                "Why the measurement failed; null unless `verdict` is `error`.")},
            {"file", described(text(), "The budgets file's path, as discovered or given.")},
            {"headroom", described(optional(double_number()),
                                   "`threshold - actual` under `max`, `actual - threshold` under "
                                   "`min`; negative when\nover, null on an error.")},
            {"headroom_percent",
             described(
                 optional(double_number()),
                 "`headroom / threshold * 100`; null on an error or when the threshold is 0.")},
            {"host",
             described(reference("Host"), "The host conditions recorded beside this result.")},
            {"id", described(text(), "The budget's id.")},
            {"labels", described(list_of(text()), "The budget's labels, empty when it has none.")},
            {"started_at", described(timestamp(), "When the measurement started (RFC 3339).")},
            {"threshold", described(double_number(), "The budget's threshold.")},
            {"unit", described(text(), "The budget's unit.")},
            {"verdict", described(reference("Verdict"), "`within`, `over` or `error`.")},
        });
}

// Builds the Host definition, matching the four keys write_host writes. cpus is never null, while
// load1 and mem_available_mib may be.
JsonValue host_schema() {
    // conditions accepts string values under any key, so the schema does not list condition names.
    return every_field_required(
        "The host conditions recorded beside a result.",
        {
            {"conditions", described(text_to_text_map(),
                                     "Each condition the file declares, and for a `reported` "
                                     "result each condition its\ncommand returned, by name.")},
            {"cpus", described(uint32(), "The CPUs available to this process.")},
            {"load1", described(optional(double_number()),
                                "The 1-minute load average; null where unreadable.")},
            {"mem_available_mib",
             described(optional(uint64()), "Available memory in MiB; null where unreadable.")},
        });
}

// The constants come from to_string(Verdict), the same call write_result uses, so the schema names
// each verdict as the writer spells it.
JsonValue verdict_schema() {
    return enumeration(
        "A result's verdict.",
        {{std::string(to_string(Verdict::within)),
          "The actual value is on the budget's side of the threshold."},
         {std::string(to_string(Verdict::over)), "The actual value is past the threshold."},
         {std::string(to_string(Verdict::error)), "No value was measured; `error` says why."}});
}

// Builds the ListedBudget definition, matching the ten keys write_listed writes. It repeats the
// budget's fields without the budgets-file constraints: there is no pattern on id or unit and no
// minimum on threshold or timeout_seconds.
JsonValue listed_budget_schema() {
    // The writer outputs null for an absent description or timeout_seconds, so both are nullable
    // yet still required.
    return every_field_required(
        "One budget as `list` reports it: every field the file gives, plus the file.",
        {
            {"command", described(list_of(text()), "The argv that measures it.")},
            {"description",
             described(optional(text()), "The budget's description; null when it has none.")},
            {"direction", described(reference("Direction"), "The budget's direction.")},
            {"file", described(text(), "The budgets file's path, as discovered or given.")},
            {"id", described(text(), "The budget's id.")},
            {"labels", described(list_of(text()), "The budget's labels, empty when it has none.")},
            {"measure", described(reference("Measure"), "How the value is measured.")},
            {"threshold", described(double_number(), "The budget's threshold.")},
            {"timeout_seconds",
             described(optional(uint64()), "The budget's timeout; null when it has none.")},
            {"unit", described(text(), "The budget's unit.")},
        });
}

// results refers to CheckResult, which refers to Direction, Host and Verdict. All four sit in this
// root's `$defs`, so every reference resolves within the root.
JsonValue check_report_schema() {
    std::vector<Property> properties{
        {"results",
         described(list_of(reference("CheckResult")), "One result per selected budget.")},
        {"schema_version", described(schema_version_schema(), "Always `1`.")},
    };
    // `required` is given directly rather than sorted, because write_report always writes both
    // members.
    return root("check-report",
                record("What `check` answers with: one result per selected budget, in measurement "
                       "order.",
                       std::move(properties), {"schema_version", "results"}),
                {{"CheckResult", check_result_schema()},
                 {"Direction", direction_schema()},
                 {"Host", host_schema()},
                 {"Verdict", verdict_schema()}});
}

// Measure is defined here because ListedBudget refers to it. Host and Verdict are left out because
// only results use them.
JsonValue list_report_schema() {
    std::vector<Property> properties{
        {"budgets", described(list_of(reference("ListedBudget")), "The selected budgets.")},
        {"schema_version", described(schema_version_schema(), "Always `1`.")},
    };
    return root("list-report",
                record("What `list` answers with: the selected budgets, in file order.",
                       std::move(properties), {"schema_version", "budgets"}),
                {{"Direction", direction_schema()},
                 {"ListedBudget", listed_budget_schema()},
                 {"Measure", measure_schema()}});
}

} // namespace

// Each call builds both roots afresh, so the Direction definition is a separate value in each
// root.
ReportSchemas build_report_schemas() {
    return ReportSchemas{check_report_schema(), list_report_schema()};
}

} // namespace tallyrig
