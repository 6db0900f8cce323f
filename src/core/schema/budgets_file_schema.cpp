// The budgets-file schema restates, as schema keywords, the shape and the
// value rules the loader enforces; the loader decides what is accepted.
#include "core/schema/budgets_file_schema.hpp"

#include "core/model/budgets_file.hpp"
#include "core/model/name_pattern.hpp"
#include "core/schema/field_schema.hpp"

namespace tallyrig {
namespace {

// The names of a record's required keys, in declaration order.
template <std::size_t N>
std::vector<std::string> required_names(const std::array<RecordKey, N>& keys) {
    // Filters the key table by its required flag, so the list follows that table's order and is
    // not sorted.
    std::vector<std::string> names;
    for (const RecordKey& key : keys) {
        if (key.required) {
            names.emplace_back(key.name);
        }
    }
    return names;
}

// The same patterns the validation rules match names against.
JsonValue pattern(NamePattern name) {
    return JsonValue(std::string(pattern_text(name)));
}

// Builds the Budget definition. `with` stacks constraints on a field kind and replaces a keyword
// the kind already has. For example, timeout_seconds starts with uint64's minimum of 0 and ends
// with a minimum of 1.
JsonValue budget_schema() {
    using namespace schema;
    // Each label must match the id pattern, and uniqueItems forbids repeated labels. A command
    // needs at least one argv entry.
    std::vector<Property> properties{
        {"command", described(with(list_of(text()), "minItems", std::uint64_t{1}),
                              "The argv to run, once, from the directory holding the file, with "
                              "no shell.")},
        {"description", described(optional(text()), "Free text: what is measured.")},
        {"direction", described(reference("Direction"), "Which side of the threshold is within.")},
        {"id", described(with(text(), "pattern", pattern(NamePattern::id)),
                         "Unique in the file, and across every file one discovery finds.")},
        {"labels",
         described(
             with(list_of(with(text(), "pattern", pattern(NamePattern::id))), "uniqueItems", true),
             "Free tags a consumer selects on; the library attaches no meaning to them.")},
        {"measure", described(reference("Measure"), "How the value is measured.")},
        {"threshold", described(with(double_number(), "minimum", std::uint64_t{0}),
                                "A finite, non-negative number in `unit`.")},
        {"timeout_seconds", described(with(optional(uint64()), "minimum", std::uint64_t{1}),
                                      "Past this many seconds the measurement is an error.")},
        {"unit", described(with(text(), "pattern", pattern(NamePattern::unit)),
                           "A free label echoed in results. An `elapsed` budget's unit is "
                           "`seconds`.")},
    };
    // The properties are written out here, but `required` comes from budget_keys. A key added to
    // the record therefore needs an entry in both places.
    return record("One budget: a command that measures a value, and the threshold it must stay "
                  "within.",
                  std::move(properties), required_names(budget_keys));
}

// Builds the Condition definition, taking its `required` from condition_keys in the same way.
JsonValue condition_schema() {
    using namespace schema;
    // A condition name is checked against the NamePattern::condition pattern text. The reserved
    // names mentioned in its description are not expressed as any schema keyword.
    std::vector<Property> properties{
        {"command", described(with(list_of(text()), "minItems", std::uint64_t{1}),
                              "The argv to run, once per file per check, from the directory "
                              "holding the file. A\nfailure records `unknown`.")},
        {"name", described(with(text(), "pattern", pattern(NamePattern::condition)),
                           "Unique in the file, and never `load1`, `cpus` or "
                           "`mem_available_mib`.")},
    };
    return record("A host condition a file declares: a command whose trimmed stdout is recorded "
                  "beside\nevery result measured from the file.",
                  std::move(properties), required_names(condition_keys));
}

} // namespace

// Lives outside the anonymous namespace because the list-report root also defines Measure from it.
// Its constants come from to_string, the same function the JSON writer uses to name a budget's
// measure.
JsonValue measure_schema() {
    return schema::enumeration(
        "How a budget's value is measured.",
        {{std::string(to_string(Measure::elapsed)),
          "The command's wall clock, in seconds; a non-zero exit is an error."},
         {std::string(to_string(Measure::reported)),
          "The value the command writes to the file `TALLYRIG_RESULT` names."}});
}

// Shared with both report roots in the same way. Each branch states which comparison counts as
// within.
JsonValue direction_schema() {
    return schema::enumeration(
        "Which side of the threshold is within.",
        {{std::string(to_string(Direction::max)), "Within when `actual <= threshold`."},
         {std::string(to_string(Direction::min)), "Within when `actual >= threshold`."}});
}

// Each reference names a key of the `$defs` given below; "Budget" becomes "#/$defs/Budget". These
// four definition names must therefore stay as they are.
JsonValue budgets_file_schema() {
    using namespace schema;
    std::vector<Property> properties{
        {"budgets", described(list_of(reference("Budget")),
                              "The budgets this file registers, measured in this order.")},
        {"conditions",
         described(list_of(reference("Condition")),
                   "Host conditions recorded beside every result measured from this file.")},
        {"schema_version", described(schema_version_schema(), "Always `1`.")},
    };
    // Direction and Measure are referenced only from inside Budget. They still sit in this root's
    // `$defs`, where Budget's "#/$defs/..." references resolve.
    return root(
        "budgets-file",
        record("One `budgets.yaml` file.", std::move(properties), required_names(file_keys)),
        {{"Budget", budget_schema()},
         {"Condition", condition_schema()},
         {"Direction", direction_schema()},
         {"Measure", measure_schema()}});
}

} // namespace tallyrig
