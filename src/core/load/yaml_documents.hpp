// Every YAML document of a text, as yaml-cpp nodes, without yaml-cpp's
// LoadAll: that one never returns on a text with a "," outside any flow
// collection, because its parser answers an empty document there without
// moving past the ",", again and again, and LoadAll keeps collecting them.
#pragma once

#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace tallyrig {

// The documents of `text` as LoadAll gives them, in order, read in one pass.
// Throws YAML::Exception where a document of the text is broken, and
// YAML::ParserException where a document starts at the very place the one
// before it did (the parser has stopped moving).
std::vector<YAML::Node> load_yaml_documents(const std::string& text);

} // namespace tallyrig
