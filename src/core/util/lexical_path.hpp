// Paths compared and joined as text, without asking the file system: the
// empty and "." components name nothing and go, while ".." and links stay,
// since only the file system could say where they lead.
#pragma once

#include <filesystem>

namespace tallyrig {

// `path` without its empty and "." components: "a//./b" is "a/b".
std::filesystem::path without_dot_components(const std::filesystem::path& path);

} // namespace tallyrig
