// The core schema's rules, written out: its regular expressions for null,
// booleans, integers (decimal, 0o octal, 0x hexadecimal) and floats, and the
// seven tags it defines. Numbers are converted here with the C locale, so
// the user's locale never changes what a file means.
#include "core/yaml/core_schema.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace tallyrig {
namespace {

// Empty text is false, so a bare "0x", "0o", "+" or "-" has no digits and is never an integer;
// is_core_integer and the exponent check in is_core_float rely on this.
bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!pred(c)) {
            return false;
        }
    }
    return true;
}

bool is_dec(char c) {
    return c >= '0' && c <= '9';
}
bool is_oct(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only these six spellings are booleans, so "yes" or "on" falls through kind_of_plain to a string.
bool is_core_bool(std::string_view s) {
    return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
           s == "FALSE";
}

// Octal and hexadecimal take no sign and only a lowercase prefix: "-0x1F" fails here, then fails
// is_core_float at the 'x', and so is typed as a string.
bool is_core_integer(std::string_view s) {
    if (s.starts_with("0o")) {
        return all_of(s.substr(2), is_oct);
    }
    if (s.starts_with("0x")) {
        return all_of(s.substr(2), is_hex);
    }
    // Only decimal takes a sign, so "+12" and "-12" are integers.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    return all_of(s, is_dec);
}

// Integer texts such as "5" pass here too; kind_of_plain tests integers first, so those never
// reach this check.
bool is_core_float(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        return true;
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        return true;
    }
    // [0-9]+ ( "." [0-9]* )? | "." [0-9]+, then an optional exponent.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_dec(s[i])) {
        ++i, ++int_digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_dec(s[i])) {
            ++i, ++frac_digits;
        }
    }
    // Rejects ".", "" and a lone sign, which have no digit on either side of the point.
    if (int_digits == 0 && frac_digits == 0) {
        return false;
    }
    // An exponent needs at least one digit after its optional sign: "1e5" passes, while "1e" and
    // "1e+" fail because all_of answers false on empty text.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            ++i;
        }
        return all_of(s.substr(i), is_dec);
    }
    return i == s.size();
}

// An untagged plain scalar, typed by its text.
ValueKind kind_of_plain(std::string_view s) {
    // The order decides overlapping texts: "" is null before anything else, and "5" would pass
    // is_core_float as well, so integers are tested before floats.
    if (is_core_null(s)) {
        return ValueKind::null;
    }
    if (is_core_bool(s)) {
        return ValueKind::boolean;
    }
    if (is_core_integer(s)) {
        return ValueKind::integer;
    }
    if (is_core_float(s)) {
        return ValueKind::floating;
    }
    return ValueKind::string;
}

// A null `accepts` marks a collection tag; resolve_kind uses this to tell scalar tags from
// collection tags.
struct CoreTag {
    std::string_view name; // after "tag:yaml.org,2002:"
    ValueKind kind;
    bool (*accepts)(std::string_view); // for scalar tags: which texts are values of the tag
};

constexpr std::array<CoreTag, 7> core_tags = {{
    {"null", ValueKind::null, is_core_null},
    {"bool", ValueKind::boolean, is_core_bool},
    {"int", ValueKind::integer, is_core_integer},
    {"float", ValueKind::floating, is_core_float},
    {"str", ValueKind::string, [](std::string_view) { return true; }},
    {"seq", ValueKind::sequence, nullptr},
    {"map", ValueKind::mapping, nullptr},
}};

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The same number written in hexadecimal: every octal digit is three bits,
// regrouped four at a time from the right.
std::string octal_as_hexadecimal(std::string_view octal) {
    std::string bits;
    for (const char digit : octal) {
        const int value = digit - '0';
        bits += {static_cast<char>('0' + ((value >> 2) & 1)),
                 static_cast<char>('0' + ((value >> 1) & 1)), static_cast<char>('0' + (value & 1))};
    }
    // Pads the front to a multiple of four bits, so nibbles are grouped from the right: 6 bits
    // gain (4 - 6 % 4) % 4 = 2 zeros.
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hexadecimal;
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        const int nibble = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                           (bits[i + 3] - '0');
        hexadecimal += "0123456789abcdef"[nibble];
    }
    return hexadecimal;
}

} // namespace

// Empty text counts as null, so a key with no value reads as null.
bool is_core_null(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Strips core_tag_prefix, so "tag:yaml.org,2002:int" is shown as "!!int"; any other tag is shown
// unchanged.
std::string short_tag(std::string_view tag) {
    if (tag.starts_with(core_tag_prefix)) {
        return "!!" + std::string(tag.substr(core_tag_prefix.size()));
    }
    return std::string(tag);
}

std::expected<ValueKind, std::string> resolve_kind(const YamlEvent& start) {
    const bool scalar = start.kind == YamlEventKind::scalar;
    const ValueKind collection =
        start.kind == YamlEventKind::sequence_start ? ValueKind::sequence : ValueKind::mapping;
    // With no tag or the non-specific "!", a collection takes the kind of its start event.
    if (start.tag.empty() || start.tag == "!") {
        if (!scalar) {
            return collection;
        }
        // Only an untagged plain scalar is typed by its text; a quoted "5" or `! 5` is a string.
        return start.tag.empty() && start.style == ScalarStyle::plain ? kind_of_plain(start.value)
                                                                      : ValueKind::string;
    }
    const CoreTag* known = nullptr;
    if (start.tag.starts_with(core_tag_prefix)) {
        for (const CoreTag& tag : core_tags) {
            if (start.tag.substr(core_tag_prefix.size()) == tag.name) {
                known = &tag;
            }
        }
    }
    if (known == nullptr) {
        return std::unexpected("tag " + short_tag(start.tag) +
                               " is not one a budgets file knows; YAML's core schema has !!null, "
                               "!!bool, !!int, !!float, !!str, !!seq and !!map");
    }
    const bool tag_is_scalar = known->accepts != nullptr;
    // Refuses mismatches such as `!!seq` on a scalar or `!!str` on a mapping.
    if (tag_is_scalar != scalar) {
        return std::unexpected("tag " + short_tag(start.tag) + " does not fit a " +
                               (scalar                              ? "scalar"
                                : collection == ValueKind::sequence ? "sequence"
                                                                    : "mapping"));
    }
    // For example `!!int abc` gives "\"abc\" is not a valid !!int"; `!!int ""` also fails, since
    // is_core_integer refuses empty text.
    if (scalar && !known->accepts(start.value)) {
        return std::unexpected(quoted(start.value) + " is not a valid " + short_tag(start.tag));
    }
    return known->kind;
}

double core_float_value(std::string_view text) {
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The sign is read before it is stripped, so the ".inf" checks below see unsigned text and
    // "-.inf" gives negative infinity.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (text == ".inf" || text == ".Inf" || text == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    // strtod_l with the C locale rounds correctly, ignores the user's locale,
    // and turns overflow into infinity and underflow into zero or a subnormal.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a null-terminated string, which a string_view need not be.
    const std::string digits(text);
    // core_integer_as_double also sends decimal and "0x" integer text here; strtod reads the
    // hexadecimal form itself.
    const double value = strtod_l(digits.c_str(), nullptr, c_locale);
    return negative ? -value : value;
}

// Sign handling follows is_core_integer: only decimal text takes a sign. The magnitude is checked
// only against 64 unsigned bits, so "-18446744073709551615" still reports fits; callers must check
// the signed range themselves.
CoreInteger core_integer_value(std::string_view text) {
    CoreInteger integer;
    int base = 10;
    if (text.starts_with("0o")) {
        base = 8, text.remove_prefix(2);
    } else if (text.starts_with("0x")) {
        base = 16, text.remove_prefix(2);
    } else if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        integer.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), integer.magnitude, base);
    // A range error, such as 2^64 = "18446744073709551616", or any text left unread makes `fits`
    // false. So does empty text, because from_chars fails on it.
    integer.fits = result.ec == std::errc() && result.ptr == text.data() + text.size();
    // "-0" and "-00" have magnitude 0; clearing the flag means no caller ever sees a negative
    // zero.
    if (integer.negative && integer.magnitude == 0) {
        integer.negative = false;
    }
    return integer;
}

double core_integer_as_double(std::string_view text) {
    const CoreInteger integer = core_integer_value(text);
    if (!integer.fits) {
        // An integer past 64 bits still names a double. strtod reads decimal
        // and hexadecimal ones, correctly rounded; an octal one is rewritten
        // in hexadecimal, digit for digit in binary, so it rounds the same.
        return core_float_value(text.starts_with("0o") ? "0x" + octal_as_hexadecimal(text.substr(2))
                                                       : std::string(text));
    }
    // Magnitudes above 2^53 round to a nearby double here.
    const auto magnitude = static_cast<double>(integer.magnitude);
    return integer.negative ? -magnitude : magnitude;
}

} // namespace tallyrig
