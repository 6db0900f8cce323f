// The shape of the schema bundle at the points readers rely on: member order,
// the optional and constrained fields, the shared definitions, `required`.
#include "core/schema/schema_bundle.hpp"

#include <gtest/gtest.h>
#include <initializer_list>

namespace tallyrig {
namespace {

// The value at a path of member names; fails the test when one is missing.
const JsonValue& at(const JsonValue& value, std::initializer_list<std::string_view> path) {
    // Members are looked up one at a time. At the first missing key, a non-fatal failure is
    // recorded and a reference to a static default value is returned, so the caller can go on
    // comparing and the reference stays valid.
    const JsonValue* current = &value;
    for (std::string_view key : path) {
        current = find_member(*current, key);
        if (current == nullptr) {
            ADD_FAILURE() << "no member " << key;
            static const JsonValue missing;
            return missing;
        }
    }
    return *current;
}

// Keys come back in stored order. std::get throws std::bad_variant_access if the value is not an
// object, and gtest reports that as a failure of the test.
std::vector<std::string> keys(const JsonValue& value) {
    std::vector<std::string> names;
    for (const JsonMember& member : std::get<JsonObject>(value.data)) {
        names.push_back(member.key);
    }
    return names;
}

// The same applies to arrays: every element must hold a string, or std::get throws.
std::vector<std::string> strings(const JsonValue& value) {
    std::vector<std::string> texts;
    for (const JsonValue& element : std::get<JsonArray>(value.data)) {
        texts.push_back(std::get<std::string>(element.data));
    }
    return texts;
}

using Names = std::vector<std::string>;

// The bundle is built once, during static initialization, and shared by every test.
// SameOnEveryCall compares a fresh build against it.
const JsonValue bundle = build_schema_bundle();

TEST(SchemaBundle, Frame) {
    // Object members are stored in sorted key order, which is why "roots" comes before "version".
    EXPECT_EQ(keys(bundle), (Names{"roots", "version"}));
    EXPECT_EQ(at(bundle, {"version"}), JsonValue(std::uint64_t{1}));
    EXPECT_EQ(keys(at(bundle, {"roots"})), (Names{"budgets-file", "check-report", "list-report"}));
    // Every root has the same eight members, sorted by ASCII order, so "$defs" and "$schema" come
    // before "additionalProperties". Each root's title is its root name, and each fixes
    // schema_version to the constant 1.
    for (const char* root : {"budgets-file", "check-report", "list-report"}) {
        const JsonValue& schema = at(bundle, {"roots", root});
        EXPECT_EQ(keys(schema), (Names{"$defs", "$schema", "additionalProperties", "description",
                                       "properties", "required", "title", "type"}));
        EXPECT_EQ(at(schema, {"title"}), JsonValue(root));
        // The $schema member names the 2020-12 draft dialect.
        EXPECT_EQ(at(schema, {"$schema"}),
                  JsonValue("https://json-schema.org/draft/2020-12/schema"));
        EXPECT_EQ(at(schema, {"properties", "schema_version"}),
                  (JsonValue(JsonObject{{"const", std::uint64_t{1}},
                                        {"description", "Always `1`."},
                                        {"type", "integer"}})));
    }
}

// Each root carries its own $defs, holding only the definitions it uses. Direction is identical in
// budgets-file and check-report, and Measure is identical in budgets-file and list-report.
TEST(SchemaBundle, DefinitionsOfEachRoot) {
    EXPECT_EQ(keys(at(bundle, {"roots", "budgets-file", "$defs"})),
              (Names{"Budget", "Condition", "Direction", "Measure"}));
    EXPECT_EQ(keys(at(bundle, {"roots", "check-report", "$defs"})),
              (Names{"CheckResult", "Direction", "Host", "Verdict"}));
    EXPECT_EQ(keys(at(bundle, {"roots", "list-report", "$defs"})),
              (Names{"Direction", "ListedBudget", "Measure"}));
    EXPECT_EQ(at(bundle, {"roots", "budgets-file", "$defs", "Direction"}),
              at(bundle, {"roots", "check-report", "$defs", "Direction"}));
    EXPECT_EQ(at(bundle, {"roots", "budgets-file", "$defs", "Measure"}),
              at(bundle, {"roots", "list-report", "$defs", "Measure"}));
}

// The required lists do not all follow one order. The budgets-file records list fields in field
// order, as in id, measure, command. The report records list every member alphabetically. Budget
// leaves description, labels and timeout_seconds out as optional, while ListedBudget requires them
// all because the report writes null for absent values. Every record is a closed object, with
// additionalProperties false.
TEST(SchemaBundle, RequiredOrders) {
    struct Case {
        std::initializer_list<std::string_view> path;
        Names required;
    };
    const Case cases[] = {
        {{"roots", "budgets-file"}, {"schema_version", "budgets"}},
        {{"roots", "budgets-file", "$defs", "Budget"},
         {"id", "measure", "command", "unit", "direction", "threshold"}},
        {{"roots", "budgets-file", "$defs", "Condition"}, {"name", "command"}},
        {{"roots", "check-report"}, {"schema_version", "results"}},
        {{"roots", "check-report", "$defs", "CheckResult"},
         {"actual", "detail", "direction", "ended_at", "error", "file", "headroom",
          "headroom_percent", "host", "id", "labels", "started_at", "threshold", "unit",
          "verdict"}},
        {{"roots", "check-report", "$defs", "Host"},
         {"conditions", "cpus", "load1", "mem_available_mib"}},
        {{"roots", "list-report"}, {"schema_version", "budgets"}},
        {{"roots", "list-report", "$defs", "ListedBudget"},
         {"command", "description", "direction", "file", "id", "labels", "measure", "threshold",
          "timeout_seconds", "unit"}},
    };
    for (const Case& c : cases) {
        const JsonValue& record = at(bundle, c.path);
        EXPECT_EQ(strings(at(record, {"required"})), c.required);
        EXPECT_EQ(at(record, {"additionalProperties"}), JsonValue(false));
        EXPECT_EQ(at(record, {"type"}), JsonValue("object"));
    }
}

// The input constraints sit on the budgets-file schema only. timeout_seconds is a nullable integer
// with minimum 1 and a format. description is nullable. command has minItems. labels are unique
// and must start with a lowercase letter followed by lowercase letters, digits or hyphens. measure
// is a $ref to Measure carrying its own description. threshold has minimum 0.
TEST(SchemaBundle, BudgetFieldConstraints) {
    const JsonValue& properties =
        at(bundle, {"roots", "budgets-file", "$defs", "Budget", "properties"});
    EXPECT_EQ(keys(at(properties, {"timeout_seconds"})),
              (Names{"description", "format", "minimum", "type"}));
    EXPECT_EQ(at(properties, {"timeout_seconds", "minimum"}), JsonValue(std::uint64_t{1}));
    EXPECT_EQ(strings(at(properties, {"timeout_seconds", "type"})), (Names{"integer", "null"}));
    EXPECT_EQ(strings(at(properties, {"description", "type"})), (Names{"string", "null"}));
    EXPECT_EQ(keys(at(properties, {"command"})),
              (Names{"description", "items", "minItems", "type"}));
    EXPECT_EQ(at(properties, {"labels", "uniqueItems"}), JsonValue(true));
    EXPECT_EQ(at(properties, {"labels", "items", "pattern"}), JsonValue("^[a-z][a-z0-9-]*$"));
    EXPECT_EQ(at(properties, {"measure"}),
              (JsonValue(JsonObject{{"$ref", "#/$defs/Measure"},
                                    {"description", "How the value is measured."}})));
    EXPECT_EQ(at(properties, {"threshold", "minimum"}), JsonValue(std::uint64_t{0}));
    EXPECT_EQ(at(bundle, {"roots", "budgets-file", "properties", "conditions", "items"}),
              (JsonValue(JsonObject{{"$ref", "#/$defs/Condition"}})));
}

// The report schemas describe only the kind of each value, not the input rules. started_at has
// just a type, a format and a description. host is a $ref with a description. ListedBudget labels
// have no pattern and command has no minItems. Its timeout_seconds minimum is 0, not 1. cpus has
// format uint32 with minimum 0.
TEST(SchemaBundle, ReportFieldsCarryOnlyTheirKind) {
    const JsonValue& result =
        at(bundle, {"roots", "check-report", "$defs", "CheckResult", "properties"});
    EXPECT_EQ(at(result, {"actual", "format"}), JsonValue("double"));
    EXPECT_EQ(strings(at(result, {"actual", "type"})), (Names{"number", "null"}));
    EXPECT_EQ(keys(at(result, {"started_at"})), (Names{"description", "format", "type"}));
    EXPECT_EQ(at(result, {"started_at", "format"}), JsonValue("date-time"));
    EXPECT_EQ(keys(at(result, {"host"})), (Names{"$ref", "description"}));

    const JsonValue& host = at(bundle, {"roots", "check-report", "$defs", "Host", "properties"});
    EXPECT_EQ(at(host, {"conditions", "additionalProperties"}),
              (JsonValue(JsonObject{{"type", "string"}})));
    EXPECT_EQ(at(host, {"cpus", "format"}), JsonValue("uint32"));
    EXPECT_EQ(at(host, {"cpus", "minimum"}), JsonValue(std::uint64_t{0}));

    const JsonValue& listed =
        at(bundle, {"roots", "list-report", "$defs", "ListedBudget", "properties"});
    EXPECT_EQ(keys(at(listed, {"labels"})), (Names{"description", "items", "type"}));
    EXPECT_EQ(keys(at(listed, {"labels", "items"})), (Names{"type"}));
    EXPECT_EQ(keys(at(listed, {"command"})), (Names{"description", "items", "type"}));
    EXPECT_EQ(at(listed, {"timeout_seconds", "minimum"}), JsonValue(std::uint64_t{0}));
}

// An enumeration is a oneOf of const entries, each with a description and a type. The entries keep
// declaration order (within, over, error) rather than the sorted order used for object keys.
TEST(SchemaBundle, EnumerationsInDeclarationOrder) {
    const JsonValue& verdict = at(bundle, {"roots", "check-report", "$defs", "Verdict"});
    EXPECT_EQ(keys(verdict), (Names{"description", "oneOf"}));
    std::vector<std::string> constants;
    for (const JsonValue& value : std::get<JsonArray>(at(verdict, {"oneOf"}).data)) {
        EXPECT_EQ(keys(value), (Names{"const", "description", "type"}));
        constants.push_back(std::get<std::string>(at(value, {"const"}).data));
    }
    EXPECT_EQ(constants, (Names{"within", "over", "error"}));
}

// Building the bundle twice must give equal values, so the output is stable from call to call.
TEST(SchemaBundle, SameOnEveryCall) {
    EXPECT_EQ(build_schema_bundle(), bundle);
}

} // namespace
} // namespace tallyrig
