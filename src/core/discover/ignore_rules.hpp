// The ignore rules in force at one point of a walk: a stack of .gitignore
// files, shallowest first, above the repository's exclude file. A deeper file
// overrides a shallower one, any .gitignore overrides the exclude file, and
// within one file the last matching line wins.
#pragma once

#include "core/discover/ignore_pattern.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tallyrig {

// The patterns of one file and the directory they are relative to, as a path
// from the root of the rules ("" for the root itself, else ending in "/").
struct IgnoreFile {
    std::string base;
    std::vector<IgnorePattern> patterns;
};

// Every pattern of a file's contents, in order. A UTF-8 byte order mark at the
// start is skipped and a carriage return ending a line dropped.
std::vector<IgnorePattern> parse_ignore_file(std::string_view contents);

enum class IgnoreVerdict { no_match, ignored, included };

class IgnoreRules {
  public:
    void set_exclude_file(IgnoreFile file) { exclude_file_ = std::move(file); }
    void push(IgnoreFile file) { files_.push_back(std::move(file)); }
    void pop() { files_.pop_back(); }

    // Whether `path` (from the root of the rules, no leading or trailing "/")
    // is ignored.
    bool is_ignored(std::string_view path, bool is_directory) const;

  private:
    std::vector<IgnoreFile> files_;
    IgnoreFile exclude_file_;
};

} // namespace tallyrig
