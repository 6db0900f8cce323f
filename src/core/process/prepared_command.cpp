// Program resolution: a relative program path names a file relative to the
// directory the command runs in, so a command runs the same from anywhere.
#include "core/process/prepared_command.hpp"

namespace tallyrig {
namespace {

// Path components of `program`: empty segments skipped, and "." segments
// skipped except a "." that is the very first segment.
std::size_t component_count(std::string_view program) {
    std::size_t count = 0;
    bool first = true;
    while (true) {
        const std::size_t slash = program.find('/');
        const std::string_view segment = program.substr(0, slash);
        if (!segment.empty() && (segment != "." || first)) {
            ++count;
        }
        if (!segment.empty()) {
            first = false;
        }
        if (slash == std::string_view::npos) {
            return count;
        }
        program.remove_prefix(slash + 1);
    }
}

} // namespace

PreparedCommand prepare_command(const std::filesystem::path& dir,
                                std::span<const std::string> command) {
    PreparedCommand prepared;
    prepared.arguments.assign(command.begin(), command.end());
    prepared.dir = dir;
    const std::string& program = command.front();
    if (program.starts_with("/")) {
        prepared.program = program;
    } else if (component_count(program) < 2) {
        prepared.program = program;
        prepared.search_path = true;
    } else {
        prepared.program = dir.native();
        if (!prepared.program.ends_with("/")) {
            prepared.program += '/';
        }
        prepared.program += program;
    }
    return prepared;
}

} // namespace tallyrig
