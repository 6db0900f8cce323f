// Hand-written matchers for the name patterns: each is "a lower-case ASCII
// letter, then any of a small set", which a character test states exactly and
// without a regular-expression engine's surprises (locales, multi-line anchors).
#include "core/model/name_pattern.hpp"

#include <algorithm>

namespace tallyrig {
namespace {

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_tail_char(NamePattern pattern, char c) {
    if (is_lower(c) || is_digit(c)) {
        return true;
    }
    switch (pattern) {
    case NamePattern::id:
        return c == '-';
    case NamePattern::condition:
        return c == '_';
    case NamePattern::unit:
        return c == '_' || c == '/' || c == '%' || c == '-';
    }
    return false;
}

} // namespace

std::string_view pattern_text(NamePattern pattern) {
    switch (pattern) {
    case NamePattern::id:
        return "^[a-z][a-z0-9-]*$";
    case NamePattern::condition:
        return "^[a-z][a-z0-9_]*$";
    case NamePattern::unit:
        return "^[a-z][a-z0-9_/%-]*$";
    }
    return "";
}

bool matches(NamePattern pattern, std::string_view value) {
    if (value.empty() || !is_lower(value.front())) {
        return false;
    }
    return std::all_of(value.begin() + 1, value.end(),
                       [pattern](char c) { return is_tail_char(pattern, c); });
}

bool is_host_value_name(std::string_view name) {
    return std::find(host_value_names.begin(), host_value_names.end(), name) !=
           host_value_names.end();
}

} // namespace tallyrig
