// Reading a result file: by path as a regular file only (a pipe or device
// put in its place is refused, never waited on), with a size cap and a
// nesting cap, checked in a fixed order so every wrong file gets one exact
// message.
//
// nlohmann-json parses the text; it throws, and its exceptions stop here. Its
// messages may quote the text cut inside a character, so each is made valid
// UTF-8 before it becomes part of a problem.
#include "core/measure/result_file.hpp"

#include "core/model/name_pattern.hpp"
#include "core/util/bounded_read.hpp"
#include "core/util/double_text.hpp"
#include "core/util/text.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace tallyrig {
namespace {

using Json = nlohmann::json;

constexpr std::string_view hint =
    "write one JSON object such as {\"value\": 12.5} to the file TALLYRIG_RESULT names";

std::string_view kind_word(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a value";
    }
}

// Where the bytes read so far leave a JSON text: inside a string or not (a
// backslash there escapes the byte after it), and how many arrays and
// objects are open. Brackets inside strings do not count.
struct JsonScan {
    bool in_string = false;
    bool escaped = false;
    std::size_t depth = 0;

    void step(char c) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
};

// A mistake the parser does not report itself: a NUL byte outside strings,
// which it takes for the end of the text, or arrays and objects nested past
// the limit. `offset` is the byte at fault; `description` names it and its
// place as "at line L column C".
struct UnparsedMistake {
    std::size_t offset;
    std::string description;
};

std::optional<UnparsedMistake> find_unparsed_mistake(std::string_view text) {
    JsonScan scan;
    std::size_t line = 1, column = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        const char c = text[offset];
        ++column;
        if (c == '\n') {
            ++line, column = 0;
        }
        const auto place = [&] {
            return " at line " + std::to_string(line) + " column " + std::to_string(column);
        };
        // Inside a string the parser refuses a NUL as an unescaped control character.
        if (c == '\0' && !scan.in_string) {
            return UnparsedMistake{offset, "a NUL byte is not JSON" + place()};
        }
        scan.step(c);
        if (scan.depth > max_result_nesting) {
            return UnparsedMistake{offset, "arrays and objects nested deeper than " +
                                               std::to_string(max_result_nesting) + " levels" +
                                               place()};
        }
    }
    return std::nullopt;
}

// A parser message as valid UTF-8. The parser quotes the bytes it read up to
// the one it stopped at ("last read: '...'"), which may be the first byte of a
// character of several; the rest of that character follows it in `text`,
// where `bytes_read` ends. Everything after the quote is ASCII, so the lone
// lead byte is the message's last byte above 0x7F, and the character is
// completed there. Anything else ill-formed becomes U+FFFD.
std::string as_utf8_message(std::string message, std::string_view text, std::size_t bytes_read) {
    if (is_valid_utf8(message)) {
        return message;
    }
    std::size_t last = message.size();
    while (last > 0 && static_cast<unsigned char>(message[last - 1]) < 0x80) {
        --last;
    }
    if (last > 0 && bytes_read > 0 && bytes_read <= text.size() &&
        message[last - 1] == text[bytes_read - 1]) {
        const auto lead = static_cast<unsigned char>(text[bytes_read - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::string_view character = text.substr(bytes_read - 1, length);
        if (length > 1 && character.size() == length && is_valid_utf8(character)) {
            message.insert(last, character.substr(1));
        }
    }
    return lossy_utf8(message);
}

// nlohmann's "[json.exception.parse_error.101] parse error at line 1, column
// 5: what" becomes "what at line 1 column 5", in valid UTF-8; `text` is what
// was parsed.
std::string describe_parse_error(const Json::parse_error& error, std::string_view text) {
    const std::string what = error.what();
    const std::size_t at = what.find("parse error at line ");
    if (at != std::string::npos) {
        const std::size_t comma = what.find(", column ", at);
        const std::size_t colon = what.find(": ", at);
        if (comma != std::string::npos && colon != std::string::npos && comma < colon) {
            const std::size_t line_start = at + std::string_view("parse error at line ").size();
            const std::string line = what.substr(line_start, comma - line_start);
            const std::string column = what.substr(comma + 9, colon - comma - 9);
            return as_utf8_message(what.substr(colon + 2) + " at line " + line + " column " +
                                       column,
                                   text, error.byte);
        }
    }
    const std::size_t bracket = what.find("] ");
    return as_utf8_message(bracket == std::string::npos ? what : what.substr(bracket + 2), text,
                           error.byte);
}

// The first place `token` stands outside every string, with the number of
// arrays and objects around it; found in one pass over the text.
struct TokenPlace {
    std::size_t offset;
    std::size_t depth;
};

std::optional<TokenPlace> find_outside_strings(std::string_view text, std::string_view token) {
    JsonScan scan;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (!scan.in_string && text.substr(offset, token.size()) == token) {
            return TokenPlace{offset, scan.depth};
        }
        scan.step(text[offset]);
    }
    return std::nullopt;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct ParsedResult {
    Json document;
    std::optional<double> overflowed_value; // the top-level "value" was too large for a double
};

// Parses `text` as one JSON value. The parser refuses numbers too large for a
// double although they are valid JSON; each is read as 0 instead (keeping its
// kind), padded with spaces to the token's length so that every later place
// in the text, and so any later syntax error, keeps its line and column. An
// infinite top-level "value" is remembered so it can be reported as the
// number it is.
std::expected<ParsedResult, std::string> parse_allowing_overflow(std::string text) {
    ParsedResult parsed;
    // Each overflow costs a parse; a handful is plenty for a real result file.
    constexpr int most_overflows = 16;
    for (int overflows = 0;; ++overflows) {
        try {
            parsed.document = Json::parse(text);
            return parsed;
        } catch (const Json::parse_error& error) {
            return std::unexpected(describe_parse_error(error, text));
        } catch (const Json::exception& error) {
            // "number overflow parsing '1e999'": find that token and read it as 0.
            const std::string what = error.what();
            const std::string description = lossy_utf8(what.substr(what.find("] ") + 2));
            const std::size_t open = what.find('\'');
            const std::size_t close = what.rfind('\'');
            if (error.id != 406 || overflows == most_overflows || open == std::string::npos ||
                close <= open) {
                return std::unexpected(description);
            }
            const std::string token = what.substr(open + 1, close - open - 1);
            const auto place = find_outside_strings(text, token);
            if (!place) {
                return std::unexpected(description);
            }
            const std::size_t at = place->offset;
            std::size_t before = at;
            while (before > 0 && is_json_space(text[before - 1])) {
                --before;
            }
            if (place->depth == 1 && before > 0 && text[before - 1] == ':') {
                std::size_t key_end = before - 1;
                while (key_end > 0 && is_json_space(text[key_end - 1])) {
                    --key_end;
                }
                if (key_end >= 7 && text.compare(key_end - 7, 7, "\"value\"") == 0) {
                    parsed.overflowed_value = token.starts_with("-")
                                                  ? -std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::infinity();
                }
            }
            text.replace(at, token.size(), "0" + std::string(token.size() - 1, ' '));
        }
    }
}

std::string with_hint(const std::string& problem) {
    return problem + "; " + std::string(hint);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::expected<ReportedResult, std::string>
read_result_file(const std::filesystem::path& path,
                 const std::map<std::string, std::string>& declared) {
    auto bytes = read_regular_file_bounded(path, max_result_file_bytes, "result file");
    if (!bytes) {
        return std::unexpected("cannot read the result file TALLYRIG_RESULT names: " +
                               bytes.error());
    }
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected("cannot read the result file TALLYRIG_RESULT names: stream did "
                               "not contain valid UTF-8");
    }
    if (trim_white_space(*bytes).empty()) {
        return std::unexpected(with_hint("the command left its result file empty"));
    }
    // The JSON reader would skip a byte order mark; JSON has none.
    if (bytes->starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(with_hint("the result file is not valid JSON (a byte order mark "
                                         "is not JSON at line 1 column 1)"));
    }
    if (auto mistake = find_unparsed_mistake(*bytes)) {
        // A mistake before the NUL or the bracket that nests too deep is the
        // one to name: the text up to it then fails other than by ending early.
        auto before = parse_allowing_overflow(bytes->substr(0, mistake->offset));
        const bool fails_earlier =
            !before && before.error().find("unexpected end of input") == std::string::npos;
        return std::unexpected(with_hint("the result file is not valid JSON (" +
                                         (fails_earlier ? before.error() : mistake->description) +
                                         ")"));
    }
    auto parsed = parse_allowing_overflow(*bytes);
    if (!parsed) {
        return std::unexpected(
            with_hint("the result file is not valid JSON (" + parsed.error() + ")"));
    }
    const Json& document = parsed->document;
    if (!document.is_object()) {
        return std::unexpected(with_hint("the result file holds " +
                                         std::string(kind_word(document)) +
                                         " rather than a JSON object"));
    }
    // Members come in ascending byte order: the object is a sorted map.
    for (const auto& [name, member] : document.items()) {
        (void)member;
        if (name != "value" && name != "detail" && name != "conditions") {
            return std::unexpected("the result file has an unknown key " + quoted(name) +
                                   "; it may hold only value, detail and conditions");
        }
    }
    if (!document.contains("value")) {
        return std::unexpected(with_hint("the result file has no \"value\""));
    }
    const Json& value = document["value"];
    if (!value.is_number()) {
        return std::unexpected("the result's \"value\" is " + std::string(kind_word(value)) +
                               " rather than a number");
    }
    ReportedResult result;
    result.value = parsed->overflowed_value.value_or(value.get<double>());
    if (!std::isfinite(result.value)) {
        return std::unexpected("the result's \"value\" " + display_double(result.value) +
                               " is not a finite number");
    }
    if (document.contains("detail")) {
        const Json& detail = document["detail"];
        if (detail.is_string()) {
            result.detail = detail.get<std::string>();
        } else if (!detail.is_null()) {
            return std::unexpected("the result's \"detail\" is " + std::string(kind_word(detail)) +
                                   " rather than a string");
        }
    }
    if (document.contains("conditions")) {
        const Json& conditions = document["conditions"];
        if (!conditions.is_object()) {
            return std::unexpected("the result's \"conditions\" is " +
                                   std::string(kind_word(conditions)) +
                                   " rather than an object of names to strings");
        }
        for (const auto& [name, text] : conditions.items()) {
            if (!matches(NamePattern::condition, name)) {
                return std::unexpected("the result returns a condition named " + quoted(name) +
                                       ", which does not match " +
                                       std::string(pattern_text(NamePattern::condition)));
            }
            if (is_host_value_name(name)) {
                return std::unexpected("the result returns a condition named " + quoted(name) +
                                       ", which collides with the host value every result "
                                       "records");
            }
            if (declared.contains(name)) {
                return std::unexpected("the result returns a condition named " + quoted(name) +
                                       ", which collides with a condition the budgets file "
                                       "declares");
            }
            if (!text.is_string()) {
                return std::unexpected("the result's condition " + quoted(name) + " is " +
                                       std::string(kind_word(text)) + " rather than a string");
            }
            result.conditions.emplace(name, text.get<std::string>());
        }
    }
    return result;
}

} // namespace tallyrig
