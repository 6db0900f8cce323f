// Judging a label value of the command line against the label pattern. The
// guess only lower-cases ASCII letters and splits at the separators people
// type between labels; it never invents a label from other bytes.
#include "core/load/label_value.hpp"

#include "core/model/name_pattern.hpp"

#include <algorithm>

namespace tallyrig {
namespace {

bool is_separator(char c) {
    return c == ',' || c == ' ' || c == '\t';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool can_match_a_label(std::string_view value) {
    return matches(NamePattern::id, value);
}

std::vector<std::string> labels_meant_by(std::string_view value) {
    std::vector<std::string> labels;
    std::string part;
    auto close_part = [&] {
        if (!part.empty() && std::ranges::find(labels, part) == labels.end()) {
            labels.push_back(part);
        }
        part.clear();
    };
    for (const char c : value) {
        if (is_separator(c)) {
            close_part();
        } else {
            part.push_back(ascii_lower(c));
        }
    }
    close_part();
    if (!std::ranges::all_of(labels, can_match_a_label)) {
        return {};
    }
    return labels;
}

} // namespace tallyrig
