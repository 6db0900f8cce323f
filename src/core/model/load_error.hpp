// The one error value loading, discovery and selection answer, and its text.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace tallyrig {

// Problem lines, each naming its file first; never empty.
struct Problems {
    std::vector<std::string> lines;
};

// One thing the user named that leads nowhere, and what to do next.
struct Unresolved {
    std::string message;
    std::string next;
};

using LoadError = std::variant<Problems, Unresolved>;

// The error as the driver prints it after "tallyrig: ", without a final line break.
std::string load_error_text(const LoadError& error);

} // namespace tallyrig
