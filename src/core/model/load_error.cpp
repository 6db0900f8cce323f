// Renders a LoadError: every problem line, then one "next: " line.
#include "core/model/load_error.hpp"

namespace tallyrig {

std::string load_error_text(const LoadError& error) {
    // An Unresolved brings its own next step, so its text is just the message and that one "next:
    // " line.
    if (const auto* unresolved = std::get_if<Unresolved>(&error)) {
        std::string text = unresolved->message;
        text += "\nnext: ";
        text += unresolved->next;
        return text;
    }
    const auto& lines = std::get<Problems>(error).lines;
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    text += "next: fix the ";
    // The count picks singular or plural: one line gives "problem", two or more give "problems".
    text += lines.size() == 1 ? "problem" : "problems";
    text += " above, then re-run; nothing was measured";
    return text;
}

} // namespace tallyrig
