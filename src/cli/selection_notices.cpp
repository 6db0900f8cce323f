// The words of the selection and discovery notices, from the facts discovery
// and selection answer. Option values are shown as they would be typed: a
// value with white space in double quotes, an empty one as ''. A --label
// value no loaded budget carries is named even when others select budgets,
// since it silently drops its share; an --exclude-label value of that kind
// is not, as excluding a label some trees lack is a common, harmless habit.
#include "cli/selection_notices.hpp"

#include "cli/nearest_word.hpp"
#include "core/load/label_value.hpp"
#include "core/model/budgets_file.hpp"
#include "core/model/name_pattern.hpp"

#include <algorithm>

namespace tallyrig {
namespace {

constexpr std::string_view label_option = "--label";
constexpr std::string_view exclude_option = "--exclude-label";

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// "--label size", "--label \"size, tests\"", "--label ''".
std::string option_text(std::string_view option, std::string_view value) {
    std::string text(option);
    if (value.empty()) {
        return text + " ''";
    }
    if (value.find_first_of(" \t") != std::string_view::npos) {
        return text + " \"" + std::string(value) + "\"";
    }
    return text + " " + std::string(value);
}

// Every value of one option, as typed: "--label a --label b".
std::string options_text(std::string_view option, const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : " ") + option_text(option, value);
    }
    return text;
}

// Why `value` can never match, and how to name the labels it likely meant.
std::string never_matches(std::string_view option, std::string_view value) {
    const bool selects = option == label_option;
    const std::string several = selects ? "to select several labels" : "to drop several labels";
    const std::vector<std::string> meant = labels_meant_by(value);
    std::string text = option_text(option, value) + " can never match a label, as labels match " +
                       std::string(pattern_text(NamePattern::id)) + "; ";
    if (meant.size() > 1) {
        return text + several + ", repeat the option: " + options_text(option, meant);
    }
    const std::string example =
        selects ? options_text(option, {"size", "tests"}) : options_text(option, {"slow", "flaky"});
    if (meant.size() == 1) {
        text += "write " + option_text(option, meant.front()) + ", and ";
    }
    return text + several + ", repeat the option, for example " + example;
}

// One clause for each value of `option` that can never match, each value once.
std::vector<std::string> never_matching(std::string_view option,
                                        const std::vector<std::string>& values) {
    std::vector<std::string> clauses;
    for (std::size_t n = 0; n < values.size(); ++n) {
        const auto earlier = values.begin() + static_cast<std::ptrdiff_t>(n);
        if (!can_match_a_label(values[n]) &&
            std::find(values.begin(), earlier, values[n]) == earlier) {
            clauses.push_back(never_matches(option, values[n]));
        }
    }
    return clauses;
}

// The --label values that could match a label but that no loaded budget
// carries, each once: each drops its share of the selection unseen.
std::vector<std::string> uncarried_labels(const SelectArgs& args, const SelectionOutcome& outcome) {
    std::vector<std::string> values;
    for (const std::string& value : args.labels) {
        if (can_match_a_label(value) &&
            !std::ranges::binary_search(outcome.carried_labels, value) &&
            std::ranges::find(values, value) == values.end()) {
            values.push_back(value);
        }
    }
    return values;
}

// "did you mean --label tests?" or "did you mean --label size or --label
// tests?": the carried labels nearest to `value`, or "" when none is near.
std::string nearest_carried(std::string_view value, const SelectionOutcome& outcome) {
    const std::vector<std::string_view> carried(outcome.carried_labels.begin(),
                                                outcome.carried_labels.end());
    std::string text;
    for (const std::string_view label : nearest_words(value, carried)) {
        text += (text.empty() ? "did you mean " : " or ") + option_text(label_option, label);
    }
    return text.empty() ? text : text + "?";
}

std::string excluded_id(const SelectionOutcome::ExcludedId& excluded, std::string_view verb) {
    return option_text(exclude_option, excluded.label) + " " + std::string(verb) + " " +
           excluded.id + ", which --id names";
}

// Nothing was selected: the counts, then the filter that kept nothing and why.
std::string empty_selection(const SelectArgs& args, const SelectionOutcome& outcome) {
    std::string text = "no budget selected: ";
    if (outcome.files == 0) {
        return text + "no file named " + std::string(budgets_file_name) + " was found";
    }
    text += counted(outcome.loaded, "budget", "budgets") + " loaded from " +
            counted(outcome.files, "file", "files");
    if (outcome.loaded == 0) {
        return text;
    }
    if (!args.ids.empty()) {
        text += ", " + std::to_string(outcome.kept_by_ids) + " named with --id";
    }
    std::vector<std::string> reasons;
    std::vector<std::string> label_clauses = never_matching(label_option, args.labels);
    if (outcome.kept_by_labels == 0) {
        if (std::ranges::all_of(args.labels,
                                [](const std::string& v) { return !can_match_a_label(v); })) {
            reasons = std::move(label_clauses);
        } else {
            reasons.push_back(options_text(label_option, args.labels) + " kept none of them");
            const std::vector<std::string> uncarried = uncarried_labels(args, outcome);
            for (const std::string& value : uncarried) {
                const std::string nearest = nearest_carried(value, outcome);
                if (!nearest.empty()) {
                    reasons.push_back(args.labels.size() == 1
                                          ? nearest
                                          : "for " + option_text(label_option, value) + ", " +
                                                nearest);
                }
            }
            reasons.insert(reasons.end(), label_clauses.begin(), label_clauses.end());
        }
    } else {
        if (!args.labels.empty()) {
            text += ", " + std::to_string(outcome.kept_by_labels) + " kept by " +
                    options_text(label_option, args.labels);
        }
        for (const SelectionOutcome::ExcludedId& excluded : outcome.excluded_ids) {
            reasons.push_back(excluded_id(excluded, "dropped"));
        }
        if (reasons.empty()) {
            reasons.push_back(options_text(exclude_option, args.exclude_labels) + " dropped " +
                              (outcome.kept_by_labels == 1 ? std::string("it") : "all of them"));
        }
    }
    const std::vector<std::string> exclude_clauses =
        never_matching(exclude_option, args.exclude_labels);
    reasons.insert(reasons.end(), exclude_clauses.begin(), exclude_clauses.end());
    for (std::size_t n = 0; n < reasons.size(); ++n) {
        text += (n == 0 ? ", and " : "; ") + reasons[n];
    }
    return text;
}

} // namespace

std::vector<std::string> near_miss_notices(const LoadedSet& loaded) {
    std::vector<std::string> lines;
    for (const std::string& near_miss : loaded.near_misses) {
        const std::size_t slash = near_miss.rfind('/');
        const std::string beside =
            (slash == std::string::npos ? "" : near_miss.substr(0, slash + 1)) +
            std::string(budgets_file_name);
        const bool has_beside = std::ranges::any_of(
            loaded.files, [&](const LoadedFile& file) { return file.display == beside; });
        lines.push_back(near_miss + " is not read: --recursive reads only files named " +
                        std::string(budgets_file_name) + "; " +
                        (has_beside ? "move its budgets into " + beside
                                    : "rename it to " + std::string(budgets_file_name)));
    }
    return lines;
}

std::vector<std::string> selection_notices(const SelectArgs& args,
                                           const SelectionOutcome& outcome) {
    if (outcome.kept == 0) {
        return {empty_selection(args, outcome)};
    }
    std::vector<std::string> lines;
    for (const std::string& value : uncarried_labels(args, outcome)) {
        const std::string nearest = nearest_carried(value, outcome);
        lines.push_back("no loaded budget carries " + option_text(label_option, value) +
                        (nearest.empty() ? "" : "; " + nearest));
    }
    const std::vector<std::string> label_clauses = never_matching(label_option, args.labels);
    lines.insert(lines.end(), label_clauses.begin(), label_clauses.end());
    const std::vector<std::string> exclude_clauses =
        never_matching(exclude_option, args.exclude_labels);
    lines.insert(lines.end(), exclude_clauses.begin(), exclude_clauses.end());
    for (const SelectionOutcome::ExcludedId& excluded : outcome.excluded_ids) {
        lines.push_back(excluded_id(excluded, "drops"));
    }
    return lines;
}

} // namespace tallyrig
