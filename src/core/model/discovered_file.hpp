// One file to load: where to read it and the text that names it.
#pragma once

#include <filesystem>
#include <string>

namespace tallyrig {

struct DiscoveredFile {
    std::filesystem::path path;
    std::string display;
};

} // namespace tallyrig
