// Fuzzes the ignore-pattern matcher. The input is a pattern line and a path,
// split at the first NUL byte. The line is compiled and matched as a
// .gitignore line would be; its glob is also matched against the path
// directly and, when the glob uses nothing but literal characters, "?" and
// single stars, checked against a plain backtracking reference matcher.
#include "core/discover/ignore_glob.hpp"
#include "core/discover/ignore_pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The glob with every run of stars as one star, or nothing when the glob has
// a character the reference does not know ("[", "\\") or a run of stars that
// is a whole path component (which crosses directories).
bool simple_glob(std::string_view glob, std::string& simplified) {
    for (std::size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '[' || c == '\\') {
            return false;
        }
        if (c != '*') {
            simplified += c;
            continue;
        }
        std::size_t end = i;
        while (end < glob.size() && glob[end] == '*') {
            ++end;
        }
        const bool starts_component = i == 0 || glob[i - 1] == '/';
        const bool ends_component = end == glob.size() || glob[end] == '/';
        if (end - i >= 2 && starts_component && ends_component) {
            return false;
        }
        simplified += '*';
        i = end - 1;
    }
    return true;
}

// "*" is any run of characters but "/", "?" any one character but "/".
bool reference_matches(std::string_view glob, std::string_view text) {
    std::size_t g = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos; // the last star's position in glob
    std::size_t star_text = 0;                 // where in text that star stops now
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            star_text = t;
        } else if (g < glob.size() && (glob[g] == text[t] || (glob[g] == '?' && text[t] != '/'))) {
            ++g;
            ++t;
        } else if (star != std::string_view::npos && text[star_text] != '/') {
            // Let the last star take one more character, never a "/".
            g = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos) {
        return 0;
    }
    const std::string_view line = input.substr(0, split);
    const std::string_view path = input.substr(split + 1);
    const std::size_t last_slash = path.rfind('/');
    const std::string_view name =
        last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);

    if (const auto pattern = tallyrig::parse_ignore_line(line)) {
        (void)pattern->matches(path, name, false);
        (void)pattern->matches(path, name, true);
    }

    const bool matched = tallyrig::glob_matches(line, path);
    std::string simplified;
    if (simple_glob(line, simplified) && reference_matches(simplified, path) != matched) {
        std::fprintf(stderr, "glob \"%.*s\" on \"%.*s\": matcher says %d\n",
                     static_cast<int>(line.size()), line.data(), static_cast<int>(path.size()),
                     path.data(), matched);
        std::abort();
    }
    return 0;
}
