// The reports' JSON text, written member by member as the records are walked:
// the order of the members here is the order the documents are read in, so
// it follows the records field for field. A report of thousands of results
// never exists as a tree or as one string: its text goes to the sink in
// parts of about 64 KiB (the sink keeps a part's unfinished last line).
#include "core/report/report_json.hpp"

#include "core/report/rfc3339_timestamp.hpp"
#include "core/util/json_writer.hpp"

namespace tallyrig {
namespace {

constexpr std::size_t part_size = std::size_t{64} * 1024;

template <typename T> void optional_value(JsonWriter& json, const std::optional<T>& value) {
    if (value) {
        if constexpr (std::is_same_v<T, std::string>) {
            json.string(*value);
        } else {
            json.number(*value);
        }
    } else {
        json.null();
    }
}

void string_array(JsonWriter& json, const std::vector<std::string>& texts) {
    json.begin_array();
    for (const std::string& text : texts) {
        json.string(text);
    }
    json.end_array();
}

void write_host(JsonWriter& json, const Host& host) {
    json.begin_object();
    json.key("load1");
    optional_value(json, host.load1);
    json.key("cpus");
    json.number(std::uint64_t{host.cpus});
    json.key("mem_available_mib");
    optional_value(json, host.mem_available_mib);
    json.key("conditions");
    json.begin_object();
    for (const auto& [name, value] : host.conditions) {
        json.key(name);
        json.string(value);
    }
    json.end_object();
    json.end_object();
}

void write_result(JsonWriter& json, const CheckResult& result) {
    json.begin_object();
    json.key("id");
    json.string(result.id);
    json.key("file");
    json.string(result.file);
    json.key("labels");
    string_array(json, result.labels);
    json.key("unit");
    json.string(result.unit);
    json.key("direction");
    json.string(to_string(result.direction));
    json.key("threshold");
    json.number(result.threshold);
    json.key("verdict");
    json.string(to_string(result.verdict));
    json.key("actual");
    optional_value(json, result.actual);
    json.key("headroom");
    optional_value(json, result.headroom);
    json.key("headroom_percent");
    optional_value(json, result.headroom_percent);
    json.key("detail");
    optional_value(json, result.detail);
    json.key("error");
    optional_value(json, result.error);
    json.key("started_at");
    json.string(rfc3339_timestamp(result.started_at));
    json.key("ended_at");
    json.string(rfc3339_timestamp(result.ended_at));
    json.key("host");
    write_host(json, result.host);
    json.end_object();
}

void write_listed(JsonWriter& json, const ListedBudget& listed) {
    const Budget& budget = listed.budget;
    json.begin_object();
    json.key("id");
    json.string(budget.id);
    json.key("file");
    json.string(listed.file);
    json.key("description");
    optional_value(json, budget.description);
    json.key("labels");
    string_array(json, budget.labels);
    json.key("measure");
    json.string(to_string(budget.measure));
    json.key("command");
    string_array(json, budget.command);
    json.key("unit");
    json.string(budget.unit);
    json.key("direction");
    json.string(to_string(budget.direction));
    json.key("threshold");
    json.number(budget.threshold);
    json.key("timeout_seconds");
    optional_value(json, budget.timeout_seconds);
    json.end_object();
}

// `{"schema_version": N, "<list_key>": [...]}` and a line feed, each entry
// written by `write_entry`, handed to `out` part by part.
template <typename Entry, typename WriteEntry>
std::expected<void, WriteError>
write_report(TextSink& out, std::uint32_t schema_version, std::string_view list_key,
             const std::vector<Entry>& entries, WriteEntry write_entry) {
    std::string text;
    text.reserve(part_size + part_size / 4);
    JsonWriter json(text);
    json.begin_object();
    json.key("schema_version");
    json.number(std::uint64_t{schema_version});
    json.key(list_key);
    json.begin_array();
    for (const Entry& entry : entries) {
        write_entry(json, entry);
        if (text.size() >= part_size) {
            if (auto written = out.write(text); !written) {
                return written;
            }
            text.clear();
        }
    }
    json.end_array();
    json.end_object();
    text += '\n';
    return out.write(text);
}

} // namespace

std::expected<void, WriteError> write_json_document(TextSink& out, const CheckReport& report) {
    return write_report(out, report.schema_version, "results", report.results, write_result);
}

std::expected<void, WriteError> write_json_document(TextSink& out, const ListReport& report) {
    return write_report(out, report.schema_version, "budgets", report.budgets, write_listed);
}

} // namespace tallyrig
