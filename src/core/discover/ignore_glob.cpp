// Glob matching with path-name semantics. Matching is a recursive descent
// over the glob in which each star tries the positions it may stop at.
// Besides match and mismatch, an attempt may answer that no later start
// position can help either (the text ran out, or a single star reached a
// "/"), which keeps patterns such as "*a*a*a*b" from backtracking without end.
// Runs of "**/" may still each stop at every "/", so the outcome of matching
// the rest of the glob from a position in the text is remembered: a
// hostile line such as "**/**/**/.../x" costs polynomial time, not exponential.
#include "core/discover/ignore_glob.hpp"

#include <array>
#include <cctype>
#include <string>
#include <unordered_map>

namespace tallyrig {
namespace {

enum class Outcome {
    match,
    mismatch,
    // The text ran out or the glob is malformed: no star may retry further on.
    give_up,
    // A single star met a "/": only a "**" further out may retry.
    give_up_to_double_star,
};

// Outcomes of match_from by (glob position, text position), for the calls a
// star makes; match_from depends on nothing else.
class Memo {
  public:
    explicit Memo(std::size_t text_size) : stride_(text_size + 1) {}

    const Outcome* find(std::size_t g, std::size_t t) const {
        const auto found = known_.find(g * stride_ + t);
        return found == known_.end() ? nullptr : &found->second;
    }
    Outcome remember(std::size_t g, std::size_t t, Outcome outcome) {
        known_.emplace(g * stride_ + t, outcome);
        return outcome;
    }

  private:
    std::size_t stride_;
    std::unordered_map<std::size_t, Outcome> known_;
};

bool is_special(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

bool in_named_class(std::string_view name, unsigned char c, bool& known) {
    known = true;
    if (name == "alnum")
        return std::isalnum(c);
    if (name == "alpha")
        return std::isalpha(c);
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return std::iscntrl(c);
    if (name == "digit")
        return std::isdigit(c);
    if (name == "graph")
        return std::isgraph(c);
    if (name == "lower")
        return std::islower(c);
    if (name == "print")
        return std::isprint(c);
    if (name == "punct")
        return std::ispunct(c);
    if (name == "space")
        return std::isspace(c);
    if (name == "upper")
        return std::isupper(c);
    if (name == "xdigit")
        return std::isxdigit(c);
    known = false;
    return false;
}

// Matches one character against the bracket class starting just after "[" at
// glob[g]; on success `g` is left just after the closing "]".
Outcome match_class(std::string_view glob, std::size_t& g, unsigned char c) {
    bool negated = false;
    if (g < glob.size() && (glob[g] == '!' || glob[g] == '^')) {
        negated = true;
        ++g;
    }
    bool matched = false;
    int previous = -1; // the last single character, a possible range start
    bool first = true;
    while (true) {
        if (g >= glob.size()) {
            return Outcome::give_up;
        }
        unsigned char p = static_cast<unsigned char>(glob[g]);
        if (p == ']' && !first) {
            ++g;
            break;
        }
        first = false;
        if (p == '\\') {
            if (++g >= glob.size()) {
                return Outcome::give_up;
            }
            p = static_cast<unsigned char>(glob[g]);
            matched = matched || p == c;
            previous = p;
            ++g;
        } else if (p == '-' && previous >= 0 && g + 1 < glob.size() && glob[g + 1] != ']') {
            ++g;
            unsigned char high = static_cast<unsigned char>(glob[g]);
            if (high == '\\') {
                if (++g >= glob.size()) {
                    return Outcome::give_up;
                }
                high = static_cast<unsigned char>(glob[g]);
            }
            matched = matched || (c >= previous && c <= high);
            previous = -1;
            ++g;
        } else if (p == '[' && g + 1 < glob.size() && glob[g + 1] == ':') {
            const std::size_t close = glob.find(":]", g + 2);
            if (close == std::string_view::npos) {
                // No class name follows: the "[" stands for itself.
                matched = matched || p == c;
                previous = p;
                ++g;
                continue;
            }
            bool known = false;
            const bool in_class = in_named_class(glob.substr(g + 2, close - g - 2), c, known);
            if (!known) {
                return Outcome::give_up;
            }
            matched = matched || in_class;
            previous = -1;
            g = close + 2;
        } else {
            matched = matched || p == c;
            previous = p;
            ++g;
        }
    }
    if (matched == negated || c == '/') {
        return Outcome::mismatch;
    }
    return Outcome::match;
}

Outcome match_from(Memo& memo, std::string_view glob, std::size_t g, std::string_view text,
                   std::size_t t);

// match_from, looked up first and remembered after.
Outcome match_rest(Memo& memo, std::string_view glob, std::size_t g, std::string_view text,
                   std::size_t t) {
    if (const Outcome* known = memo.find(g, t)) {
        return *known;
    }
    return memo.remember(g, t, match_from(memo, glob, g, text, t));
}

// A star at glob[star]; `g` is just after the run of stars.
Outcome match_star(Memo& memo, std::string_view glob, std::size_t star, std::size_t g,
                   std::string_view text, std::size_t t) {
    const bool run_of_two_or_more = g - star >= 2;
    const bool starts_component = star == 0 || glob[star - 1] == '/';
    const bool ends_component = g == glob.size() || glob[g] == '/' ||
                                (glob[g] == '\\' && g + 1 < glob.size() && glob[g + 1] == '/');
    const bool crosses_slashes = run_of_two_or_more && starts_component && ends_component;
    if (crosses_slashes && g < glob.size() && glob[g] == '/') {
        // "**/" may stand for no directory at all.
        if (match_rest(memo, glob, g + 1, text, t) == Outcome::match) {
            return Outcome::match;
        }
    }
    if (g == glob.size()) {
        if (!crosses_slashes && text.find('/', t) != std::string_view::npos) {
            return Outcome::mismatch;
        }
        return Outcome::match;
    }
    if (!crosses_slashes && glob[g] == '/') {
        // A single star before a slash takes the rest of this component.
        const std::size_t slash = text.find('/', t);
        if (slash == std::string_view::npos) {
            return Outcome::mismatch;
        }
        return match_rest(memo, glob, g + 1, text, slash + 1);
    }
    for (; t < text.size(); ++t) {
        if (!is_special(glob[g])) {
            // The star must end just before the next occurrence of the literal.
            while (t < text.size() && text[t] != glob[g] && (crosses_slashes || text[t] != '/')) {
                ++t;
            }
            if (t >= text.size()) {
                return Outcome::give_up;
            }
            if (text[t] != glob[g]) {
                return Outcome::give_up_to_double_star; // a single star met a "/"
            }
        }
        const Outcome rest = match_rest(memo, glob, g, text, t);
        if (rest != Outcome::mismatch) {
            if (!crosses_slashes || rest != Outcome::give_up_to_double_star) {
                return rest;
            }
        } else if (!crosses_slashes && text[t] == '/') {
            return Outcome::give_up_to_double_star;
        }
    }
    return Outcome::give_up;
}

Outcome match_from(Memo& memo, std::string_view glob, std::size_t g, std::string_view text,
                   std::size_t t) {
    for (; g < glob.size(); ++g, ++t) {
        const char p = glob[g];
        if (t >= text.size() && p != '*') {
            return Outcome::give_up;
        }
        switch (p) {
        case '\\':
            ++g;
            if (g >= glob.size() || text[t] != glob[g]) {
                return g >= glob.size() ? Outcome::give_up : Outcome::mismatch;
            }
            break;
        case '?':
            if (text[t] == '/') {
                return Outcome::mismatch;
            }
            break;
        case '*': {
            const std::size_t star = g;
            while (g < glob.size() && glob[g] == '*') {
                ++g;
            }
            return match_star(memo, glob, star, g, text, t);
        }
        case '[': {
            ++g;
            const Outcome one = match_class(glob, g, static_cast<unsigned char>(text[t]));
            if (one != Outcome::match) {
                return one;
            }
            --g; // the loop steps past the closing "]"
            break;
        }
        default:
            if (text[t] != p) {
                return Outcome::mismatch;
            }
        }
    }
    return t == text.size() ? Outcome::match : Outcome::mismatch;
}

} // namespace

bool glob_matches(std::string_view glob, std::string_view text) {
    Memo memo(text.size());
    return match_from(memo, glob, 0, text, 0) == Outcome::match;
}

} // namespace tallyrig
