// The ignore rules that hold before a search enters its directory: those of
// the enclosing git repository, if there is one. Inside a repository they are
// the .gitignore files from the work tree's root down to the searched
// directory's parent, and the repository's info/exclude. Outside one, no
// file above the searched directory is read.
#pragma once

#include "core/discover/ignore_rules.hpp"

#include <filesystem>
#include <string>

namespace tallyrig {

struct RulesAbove {
    IgnoreRules rules;
    // The searched directory as a path from the root of the rules: "" when
    // it is that root, else its components each followed by "/".
    std::string prefix;
    // Whether the searched directory, or a directory above it inside the
    // repository, is itself ignored: then nothing below it can be found.
    bool searched_directory_ignored = false;
};

RulesAbove rules_above(const std::filesystem::path& directory);

} // namespace tallyrig
