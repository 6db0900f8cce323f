// Turns the text of a budgets file into records with the strict rules of the
// file format: unknown and repeated keys are errors, missing required keys are
// named in declaration order, scalars are typed by the YAML 1.2 core schema
// (a quoted "5" is a string, never a number, unless a tag says otherwise),
// and every failure carries the location of the value being read
// ("budgets[2].threshold").
//
// The records are built straight from the parser's events, as they come: no
// document tree is held, so memory stays near the size of the file. Each
// record's keys are one table (name, how it is read and stored), checked at
// compile time against the model's keys, which say which are required. A
// value of the wrong shape fails at its
// first event, so nothing here recurses deeper than the format does.
//
// Inside this file a failure is thrown (DecodeError, SyntaxFailure) and
// caught at its edge; nothing else is thrown.
#include "core/load/budgets_reader.hpp"

#include "core/util/bounded_read.hpp"
#include "core/util/double_text.hpp"
#include "core/util/text.hpp"
#include "core/yaml/core_schema.hpp"
#include "core/yaml/resolved_yaml_events.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace tallyrig {
namespace {

// Where a value stands: a chain from the top of the document, written out
// only when a message needs it.
struct Location {
    const Location* parent = nullptr;
    std::string_view field; // a key of a mapping, or empty for
    std::size_t index = 0;  // a position in a list

    Location at_field(std::string_view name) const { return Location{this, name, 0}; }
    Location at_index(std::size_t position) const { return Location{this, {}, position}; }

    // "budgets[2].threshold"; empty for the top of the document.
    std::string text() const {
        if (parent == nullptr) {
            return "";
        }
        std::string before = parent->text();
        if (field.empty()) {
            return before + "[" + std::to_string(index) + "]";
        }
        return before.empty() ? std::string(field) : before + "." + std::string(field);
    }
};

// A value that is not what the file format wants there.
struct DecodeError {
    std::string location;
    std::string message;
};

// The text is not YAML, or its aliases cannot be followed.
struct SyntaxFailure {
    YamlSyntaxError error;
};

class Decoder {
  public:
    explicit Decoder(std::string_view text) : events_(text) {}

    // The next event; a syntax error is thrown, and so is the end of the events.
    YamlEvent next() {
        auto event = events_.next();
        if (!event) {
            throw SyntaxFailure{event.error()};
        }
        if (!event->has_value()) {
            throw SyntaxFailure{YamlSyntaxError{"unexpected end of the YAML events", YamlMark{}}};
        }
        return **event;
    }

    // Reads on to the end of the text after a value was refused: a syntax
    // error further on, or a second document, is the file's first problem.
    std::optional<std::string> problem_further_on() {
        for (;;) {
            auto event = events_.next();
            if (!event) {
                return event.error().text();
            }
            if (!event->has_value()) {
                return std::nullopt;
            }
            if ((*event)->kind == YamlEventKind::document_start) {
                return std::string(more_than_one_document);
            }
        }
    }

    static constexpr std::string_view more_than_one_document =
        "more than one YAML document; a budgets file is one document";

  private:
    ResolvedYamlEvents events_;
};

// ---- values ---------------------------------------------------------------

ValueKind kind_of(const YamlEvent& event, const Location& location) {
    auto kind = resolve_kind(event);
    if (!kind) {
        throw DecodeError{location.text(), kind.error()};
    }
    return *kind;
}

// How messages describe a value that was found: "string \"x\"", "integer `5`", "map", ...
std::string describe_found(const YamlEvent& event, ValueKind kind) {
    switch (kind) {
    case ValueKind::sequence:
        return "sequence";
    case ValueKind::mapping:
        return "map";
    case ValueKind::null:
        return "unit value";
    case ValueKind::boolean:
        return "boolean `" + std::string(event.value) + "`";
    case ValueKind::integer:
        return "integer `" + std::string(event.value) + "`";
    case ValueKind::floating:
        return "floating point `" + display_double(core_float_value(event.value)) + "`";
    case ValueKind::string:
        break;
    }
    return "string \"" + std::string(event.value) + "\"";
}

[[noreturn]] void fail_type(const YamlEvent& event, ValueKind kind, const Location& location,
                            std::string_view expected) {
    throw DecodeError{location.text(), "invalid type: " + describe_found(event, kind) +
                                           ", expected " + std::string(expected)};
}

bool is_absent(const YamlEvent& event, const Location& location) {
    return kind_of(event, location) == ValueKind::null;
}

std::string read_text(Decoder&, const YamlEvent& event, const Location& location) {
    // Any scalar but null is text as written, so `command: [sleep, 10]` reads "10".
    // Without a tag, only a plain scalar can be null: the common case needs
    // no more typing than that.
    if (event.kind == YamlEventKind::scalar && event.tag.empty() &&
        (event.style != ScalarStyle::plain || !is_core_null(event.value))) {
        return std::string(event.value);
    }
    const ValueKind kind = kind_of(event, location);
    if (kind == ValueKind::null || kind == ValueKind::sequence || kind == ValueKind::mapping) {
        fail_type(event, kind, location, "a string");
    }
    return std::string(event.value);
}

// Calls `read_element(decoder, event, location)` for each element of the
// sequence that `start` begins.
template <typename ReadElement>
void read_sequence(Decoder& decoder, const YamlEvent& start, const Location& location,
                   ReadElement&& read_element) {
    const ValueKind kind = kind_of(start, location);
    if (kind != ValueKind::sequence) {
        fail_type(start, kind, location, "a sequence");
    }
    for (std::size_t index = 0;; ++index) {
        const YamlEvent element = decoder.next();
        if (element.kind == YamlEventKind::sequence_end) {
            return;
        }
        read_element(decoder, element, location.at_index(index));
    }
}

std::vector<std::string> read_text_list(Decoder& decoder, const YamlEvent& start,
                                        const Location& location) {
    std::vector<std::string> texts;
    read_sequence(decoder, start, location, [&](Decoder& d, const YamlEvent& e, const Location& l) {
        texts.push_back(read_text(d, e, l));
    });
    return texts;
}

template <typename Unsigned>
Unsigned read_unsigned(const YamlEvent& event, const Location& location,
                       std::string_view type_name) {
    const ValueKind kind = kind_of(event, location);
    if (kind != ValueKind::integer) {
        fail_type(event, kind, location, type_name);
    }
    const CoreInteger integer = core_integer_value(event.value);
    if (!integer.fits || integer.negative ||
        integer.magnitude > std::numeric_limits<Unsigned>::max()) {
        throw DecodeError{location.text(), "invalid value: integer `" + std::string(event.value) +
                                               "`, expected " + std::string(type_name)};
    }
    return static_cast<Unsigned>(integer.magnitude);
}

double read_double(const YamlEvent& event, const Location& location) {
    const ValueKind kind = kind_of(event, location);
    if (kind == ValueKind::floating) {
        return core_float_value(event.value);
    }
    if (kind != ValueKind::integer) {
        fail_type(event, kind, location, "f64");
    }
    return core_integer_as_double(event.value);
}

template <typename Enum, std::size_t N>
Enum read_variant(const YamlEvent& event, const Location& location, std::string_view enum_name,
                  const std::array<std::string_view, N>& names) {
    const ValueKind kind = kind_of(event, location);
    if (kind == ValueKind::null || kind == ValueKind::sequence || kind == ValueKind::mapping) {
        fail_type(event, kind, location, "enum " + std::string(enum_name));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (event.value == names[i]) {
            return static_cast<Enum>(i);
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        expected += (i == 0 ? "" : ", ") + std::string(names[i]);
    }
    throw DecodeError{location.text(), "unknown variant `" + std::string(event.value) +
                                           "`, expected one of " + expected};
}

// ---- records --------------------------------------------------------------

// One key of a record: its name and how its value is read into the record.
// A table of these, in the declaration order of the record's keys (the
// model's table, which says which are required), is the whole shape of a
// record.
template <typename Record> struct Field {
    std::string_view name;
    void (*read)(Decoder&, const YamlEvent&, const Location&, Record&) = nullptr;
};

// Whether a table reads exactly the model's keys, in their order.
template <typename Record, std::size_t N>
consteval bool reads_keys(const std::array<Field<Record>, N>& fields,
                          const std::array<RecordKey, N>& keys) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != keys[i].name) {
            return false;
        }
    }
    return true;
}

template <typename Record, std::size_t N>
Record read_record(Decoder& decoder, const YamlEvent& start, const Location& location,
                   std::string_view record_name, const std::array<Field<Record>, N>& fields,
                   const std::array<RecordKey, N>& keys) {
    const ValueKind kind = kind_of(start, location);
    if (kind != ValueKind::mapping) {
        fail_type(start, kind, location, "struct " + std::string(record_name));
    }
    Record record{};
    std::array<bool, N> present{};
    for (;;) {
        const YamlEvent key = decoder.next();
        if (key.kind == YamlEventKind::mapping_end) {
            break;
        }
        const ValueKind key_kind = kind_of(key, location);
        if (key_kind == ValueKind::null || key_kind == ValueKind::sequence ||
            key_kind == ValueKind::mapping) {
            fail_type(key, key_kind, location, "field identifier");
        }
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].name == key.value) {
                index = i;
            }
        }
        if (index == N) {
            std::string expected;
            for (std::size_t i = 0; i < N; ++i) {
                expected += (i == 0 ? "" : ", ") + std::string(fields[i].name);
            }
            throw DecodeError{location.text(), "unknown field `" + std::string(key.value) +
                                                   "`, expected one of " + expected};
        }
        if (present[index]) {
            throw DecodeError{location.text(), "duplicate field `" + std::string(key.value) + "`"};
        }
        present[index] = true;
        const YamlEvent value = decoder.next();
        fields[index].read(decoder, value, location.at_field(fields[index].name), record);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i].required && !present[i]) {
            throw DecodeError{location.text(),
                              "missing field `" + std::string(fields[i].name) + "`"};
        }
    }
    return record;
}

constexpr std::array<Field<Condition>, 2> condition_fields = {{
    {"name", [](Decoder& d, const YamlEvent& e, const Location& l,
                Condition& c) { c.name = read_text(d, e, l); }},
    {"command", [](Decoder& d, const YamlEvent& e, const Location& l,
                   Condition& c) { c.command = read_text_list(d, e, l); }},
}};
static_assert(reads_keys(condition_fields, condition_keys));

constexpr std::array<Field<Budget>, 9> budget_fields = {{
    {"id", [](Decoder& d, const YamlEvent& e, const Location& l,
              Budget& b) { b.id = read_text(d, e, l); }},
    {"description",
     [](Decoder& d, const YamlEvent& e, const Location& l, Budget& b) {
         if (!is_absent(e, l)) {
             b.description = read_text(d, e, l);
         }
     }},
    {"labels", [](Decoder& d, const YamlEvent& e, const Location& l,
                  Budget& b) { b.labels = read_text_list(d, e, l); }},
    {"measure",
     [](Decoder&, const YamlEvent& e, const Location& l, Budget& b) {
         b.measure = read_variant<Measure>(e, l, "Measure", measure_names);
     }},
    {"command", [](Decoder& d, const YamlEvent& e, const Location& l,
                   Budget& b) { b.command = read_text_list(d, e, l); }},
    {"unit", [](Decoder& d, const YamlEvent& e, const Location& l,
                Budget& b) { b.unit = read_text(d, e, l); }},
    {"direction",
     [](Decoder&, const YamlEvent& e, const Location& l, Budget& b) {
         b.direction = read_variant<Direction>(e, l, "Direction", direction_names);
     }},
    {"threshold", [](Decoder&, const YamlEvent& e, const Location& l,
                     Budget& b) { b.threshold = read_double(e, l); }},
    {"timeout_seconds",
     [](Decoder&, const YamlEvent& e, const Location& l, Budget& b) {
         if (!is_absent(e, l)) {
             b.timeout_seconds = read_unsigned<std::uint64_t>(e, l, "u64");
         }
     }},
}};
static_assert(reads_keys(budget_fields, budget_keys));

constexpr std::array<Field<BudgetsFile>, 3> file_fields = {{
    {"schema_version",
     [](Decoder&, const YamlEvent& e, const Location& l, BudgetsFile& f) {
         f.schema_version = read_unsigned<std::uint32_t>(e, l, "u32");
     }},
    {"conditions",
     [](Decoder& d, const YamlEvent& e, const Location& l, BudgetsFile& f) {
         read_sequence(d, e, l, [&](Decoder& d2, const YamlEvent& e2, const Location& l2) {
             f.conditions.push_back(
                 read_record(d2, e2, l2, "Condition", condition_fields, condition_keys));
         });
     }},
    {"budgets",
     [](Decoder& d, const YamlEvent& e, const Location& l, BudgetsFile& f) {
         read_sequence(d, e, l, [&](Decoder& d2, const YamlEvent& e2, const Location& l2) {
             f.budgets.push_back(read_record(d2, e2, l2, "Budget", budget_fields, budget_keys));
         });
     }},
}};
static_assert(reads_keys(file_fields, file_keys));

// The one document of the text, or a DecodeError or SyntaxFailure.
BudgetsFile read_document(Decoder& decoder) {
    decoder.next(); // the stream's start
    const YamlEvent first = decoder.next();
    if (first.kind == YamlEventKind::stream_end) {
        throw DecodeError{"", "no YAML document, expected struct BudgetsFile"};
    }
    const Location top;
    BudgetsFile file =
        read_record(decoder, decoder.next(), top, "BudgetsFile", file_fields, file_keys);
    decoder.next(); // the document's end
    if (decoder.next().kind == YamlEventKind::document_start) {
        throw DecodeError{"", std::string(Decoder::more_than_one_document)};
    }
    return file;
}

std::string problem_line(std::string_view display, const std::string& location,
                         const std::string& message) {
    std::string line(display);
    if (!location.empty() && location != ".") {
        line += ": " + location;
    }
    return line + ": " + message;
}

// YAML admits no control characters but tab and line breaks (U+0085 among
// them), and the parser reads the others, NUL included, as parts of values.
std::optional<std::string> find_control_character(std::string_view text) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The text is valid UTF-8: a byte from 0x80 on leads or continues a
        // character, and only the two bytes C2 80..9F make a C1 control.
        unsigned code = byte < 0x80 ? byte : 0xA0;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            code = next <= 0x9F ? next : 0xA0;
        }
        const bool control = (code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
                             (code >= 0x7F && code <= 0x9F && code != 0x85);
        if (control) {
            char number[8];
            std::snprintf(number, sizeof number, "U+%04X", code);
            return "control character " + std::string(number) + " is not allowed in YAML at line " +
                   std::to_string(line) + " column " + std::to_string(column);
        }
        const bool crlf = byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (byte == '\n' || (byte == '\r' && !crlf)) {
            ++line, column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<BudgetsFile, std::string> parse_budgets_text(std::string_view text,
                                                           std::string_view display) {
    // The YAML library may never return from some text that is not UTF-8,
    // so none reaches it.
    if (!is_valid_utf8(text)) {
        return std::unexpected(std::string(display) +
                               ": cannot read: stream did not contain valid UTF-8");
    }
    if (auto control = find_control_character(text)) {
        return std::unexpected(problem_line(display, "", *control));
    }
    Decoder decoder(text);
    try {
        return read_document(decoder);
    } catch (const SyntaxFailure& failure) {
        return std::unexpected(problem_line(display, "", failure.error.text()));
    } catch (const DecodeError& error) {
        // A problem further on in the text (broken YAML, a second document)
        // says more about the file than the value that was refused.
        if (auto further = decoder.problem_further_on()) {
            return std::unexpected(problem_line(display, "", *further));
        }
        return std::unexpected(problem_line(display, error.location, error.message));
    }
}

std::expected<BudgetsFile, std::string> read_budgets_file(const std::filesystem::path& path,
                                                          std::string_view display) {
    auto bytes = read_bounded(path, max_budgets_file_bytes, "budgets file");
    if (!bytes) {
        return std::unexpected(std::string(display) + ": cannot read: " + bytes.error());
    }
    return parse_budgets_text(*bytes, display);
}

} // namespace tallyrig
