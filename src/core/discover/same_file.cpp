// Drops repeated files by canonical path, keeping first occurrences in order.
#include "core/discover/same_file.hpp"

#include <set>
#include <system_error>

namespace tallyrig {

std::vector<DiscoveredFile> drop_repeated_files(std::vector<DiscoveredFile> found) {
    std::set<std::filesystem::path> seen;
    std::vector<DiscoveredFile> kept;
    kept.reserve(found.size());
    for (auto& entry : found) {
        std::error_code error;
        std::filesystem::path identity = std::filesystem::canonical(entry.path, error);
        if (error) {
            identity = entry.path;
        }
        if (seen.insert(identity).second) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

} // namespace tallyrig
