// Applies every rule to every value of one file and reports each breach as
// "{display}: {location}: {message}". Repeats point at the first occurrence,
// so a name used three times yields two lines that both name the first.
#include "core/load/validation.hpp"

#include "core/model/name_pattern.hpp"
#include "core/util/double_text.hpp"

#include <cmath>
#include <map>
#include <set>

namespace tallyrig {
namespace {

// Collects problem lines, each prefixed with the display name. The display is held as a view, so
// the caller's string must outlive the list.
class ProblemList {
  public:
    explicit ProblemList(std::string_view display) : display_(display) {}

    void add(const std::string& location, const std::string& message) {
        lines_.push_back(std::string(display_) + ": " + location + ": " + message);
    }

    // Moves the lines out. It is meant to be called once, after every check.
    std::vector<std::string> take() { return std::move(lines_); }

  private:
    std::string_view display_;
    std::vector<std::string> lines_;
};

// The value goes between quotes exactly as it is; nothing inside it is escaped.
std::string quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

std::string does_not_match(std::string_view value, NamePattern pattern) {
    return quoted(value) + " does not match " + std::string(pattern_text(pattern));
}

// Per condition, the name is checked in this order: against the pattern, then, only when it
// matches, against the host value names, then for a repeat. The command is checked last.
void check_conditions(const std::vector<Condition>& conditions, ProblemList& problems) {
    // std::less<> allows lookup by string_view without building a std::string.
    std::map<std::string, std::size_t, std::less<>> first_with_name;
    for (std::size_t n = 0; n < conditions.size(); ++n) {
        const Condition& condition = conditions[n];
        const std::string at = "conditions[" + std::to_string(n) + "]";
        if (!matches(NamePattern::condition, condition.name)) {
            problems.add(at + ".name", does_not_match(condition.name, NamePattern::condition));
        } else if (is_host_value_name(condition.name)) {
            problems.add(at + ".name", quoted(condition.name) +
                                           " is a host value every result records; name the "
                                           "condition something else");
        }
        // try_emplace keeps the first index. Example: "cpu" at 0, 2 and 4 gives two lines, at 2
        // and at 4, both naming conditions[0].name.
        const auto [first, inserted] = first_with_name.try_emplace(condition.name, n);
        if (!inserted) {
            problems.add(at + ".name", quoted(condition.name) + " repeats conditions[" +
                                           std::to_string(first->second) + "].name");
        }
        if (condition.command.empty()) {
            problems.add(at + ".command", "must name at least the program to run");
        }
    }
}

// A label that fails the pattern is never added to `seen`. A bad label written twice therefore
// gets two pattern lines and no repeat line.
void check_labels(const std::string& at, const std::vector<std::string>& labels,
                  ProblemList& problems) {
    std::set<std::string, std::less<>> seen;
    for (std::size_t m = 0; m < labels.size(); ++m) {
        const std::string& label = labels[m];
        const std::string label_at = at + ".labels[" + std::to_string(m) + "]";
        if (!matches(NamePattern::id, label)) {
            problems.add(label_at, does_not_match(label, NamePattern::id));
        } else if (!seen.insert(label).second) {
            problems.add(label_at, quoted(label) + " is repeated within this budget");
        }
    }
}

// Lines for one budget come in this order: labels, command, unit, threshold, timeout.
void check_budget(const std::string& at, const Budget& budget, ProblemList& problems) {
    check_labels(at, budget.labels, problems);
    if (budget.command.empty()) {
        problems.add(at + ".command", "must name at least the program to run");
    }
    if (!matches(NamePattern::unit, budget.unit)) {
        problems.add(at + ".unit", does_not_match(budget.unit, NamePattern::unit));
    } else if (budget.measure == Measure::elapsed && budget.unit != "seconds") {
        problems.add(at + ".unit", "an elapsed budget measures wall-clock seconds, so its unit "
                                   "must be \"seconds\", not " +
                                       quoted(budget.unit));
    }
    // NaN and infinities fail isfinite. For -0.0, the test -0.0 < 0.0 is false, so it passes.
    if (!std::isfinite(budget.threshold) || budget.threshold < 0.0) {
        problems.add(at + ".threshold", "must be a finite, non-negative number, not " +
                                            display_double(budget.threshold));
    }
    // The timeout is unsigned, so zero is the only value out of range.
    if (budget.timeout_seconds == 0u) {
        problems.add(at + ".timeout_seconds", "must be a positive integer, not 0");
    }
}

// Each budget's id lines come before its other lines, so all lines of one budget stay together, in
// budgets order.
void check_budgets(const std::vector<Budget>& budgets, ProblemList& problems) {
    std::map<std::string, std::size_t, std::less<>> first_with_id;
    for (std::size_t n = 0; n < budgets.size(); ++n) {
        const Budget& budget = budgets[n];
        const std::string at = "budgets[" + std::to_string(n) + "]";
        if (!matches(NamePattern::id, budget.id)) {
            problems.add(at + ".id", does_not_match(budget.id, NamePattern::id));
        }
        // The id is recorded whether or not it matched the pattern, so a bad id that repeats gets
        // both lines.
        const auto [first, inserted] = first_with_id.try_emplace(budget.id, n);
        if (!inserted) {
            problems.add(at + ".id", quoted(budget.id) + " repeats budgets[" +
                                         std::to_string(first->second) + "].id");
        }
        check_budget(at, budget, problems);
    }
}

} // namespace

std::vector<std::string> validate_file(std::string_view display, const BudgetsFile& file) {
    ProblemList problems(display);
    // An unsupported version is reported, and the other rules still run on the rest of the file.
    if (file.schema_version != supported_schema_version) {
        problems.add("schema_version", "unsupported version " +
                                           std::to_string(file.schema_version) +
                                           "; this tallyrig reads version " +
                                           std::to_string(supported_schema_version));
    }
    check_conditions(file.conditions, problems);
    check_budgets(file.budgets, problems);
    return problems.take();
}

} // namespace tallyrig
