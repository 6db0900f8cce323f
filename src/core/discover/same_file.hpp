// Tells apart files named more than once: two paths are the same file when
// they resolve, links followed, to the same canonical path.
#pragma once

#include "core/model/discovered_file.hpp"

#include <vector>

namespace tallyrig {

// Keeps the first entry of every file, with its display, in the given order.
// A path that cannot be resolved is compared as given.
std::vector<DiscoveredFile> drop_repeated_files(std::vector<DiscoveredFile> found);

} // namespace tallyrig
