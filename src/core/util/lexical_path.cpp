// One pass over the components; an absolute path keeps its root.
#include "core/util/lexical_path.hpp"

namespace tallyrig {

std::filesystem::path without_dot_components(const std::filesystem::path& path) {
    std::filesystem::path kept;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") {
            kept /= part;
        }
    }
    return kept;
}

} // namespace tallyrig
