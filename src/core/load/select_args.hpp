// The selection options of the command line: ids, labels to keep, labels to drop.
#pragma once

#include <string>
#include <vector>

namespace tallyrig {

// Each list keeps the order the options appeared in, duplicates and empty
// values included; nothing is validated here.
struct SelectArgs {
    std::vector<std::string> ids;
    std::vector<std::string> labels;
    std::vector<std::string> exclude_labels;

    bool operator==(const SelectArgs&) const = default;
};

} // namespace tallyrig
