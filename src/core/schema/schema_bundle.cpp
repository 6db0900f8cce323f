// Assembles the three roots; each root carries every definition it refers to
// in full, so a definition two roots share appears in both.
#include "core/schema/schema_bundle.hpp"

#include "core/schema/budgets_file_schema.hpp"
#include "core/schema/report_schemas.hpp"

namespace tallyrig {

JsonValue build_schema_bundle() {
    ReportSchemas reports = build_report_schemas();
    JsonObject roots;
    roots.push_back(JsonMember{"budgets-file", budgets_file_schema()});
    roots.push_back(JsonMember{"check-report", std::move(reports.check_report)});
    roots.push_back(JsonMember{"list-report", std::move(reports.list_report)});

    JsonObject bundle;
    bundle.push_back(JsonMember{"roots", std::move(roots)});
    bundle.push_back(JsonMember{"version", std::uint64_t{1}});
    return sorted_by_key(std::move(bundle));
}

} // namespace tallyrig
