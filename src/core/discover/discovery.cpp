// Discovery: files named on the command line are taken as they are, a
// directory is searched with --recursive and refused without it, and a path
// that leads nowhere ends discovery at once. A directory that cannot be
// searched adds a problem line and the other paths are still searched. Files
// and near misses alike are kept once each, under their first name.
#include "core/discover/discovery.hpp"

#include "core/discover/directory_search.hpp"
#include "core/discover/same_file.hpp"
#include "core/model/budgets_file.hpp"
#include "core/util/text.hpp"

#include <sys/stat.h>

namespace tallyrig {
namespace {

// A path as text for messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

} // namespace

std::expected<Discovery, LoadError> discover(std::span<const std::filesystem::path> paths,
                                             bool recursive) {
    std::vector<std::filesystem::path> named(paths.begin(), paths.end());
    if (named.empty()) {
        named.emplace_back(recursive ? std::string_view(".") : budgets_file_name);
    }

    std::vector<DiscoveredFile> found;
    std::vector<DiscoveredFile> near_misses;
    std::vector<std::string> problems;
    for (const auto& path : named) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return std::unexpected(
                Unresolved{path_text(path) + ": no such file or directory",
                           "name an existing budgets.yaml, or a directory together with "
                           "--recursive"});
        }
        if (!S_ISDIR(status.st_mode)) {
            found.push_back(DiscoveredFile{path, path_text(path)});
            continue;
        }
        if (!recursive) {
            return std::unexpected(
                Unresolved{path_text(path) + " is a directory",
                           "pass --recursive to search it for budgets.yaml files, or name a file"});
        }
        auto files = search_directory(path);
        if (!files) {
            problems.push_back(path_text(path) + ": cannot search: " + files.error());
            continue;
        }
        for (const auto& file : files->found) {
            found.push_back(DiscoveredFile{file, display_for_found(path, file)});
        }
        for (const auto& file : files->near_misses) {
            near_misses.push_back(DiscoveredFile{file, display_for_found(path, file)});
        }
    }
    if (!problems.empty()) {
        return std::unexpected(Problems{std::move(problems)});
    }
    Discovery discovery{drop_repeated_files(std::move(found)), {}};
    for (DiscoveredFile& near_miss : drop_repeated_files(std::move(near_misses))) {
        discovery.near_misses.push_back(std::move(near_miss.display));
    }
    return discovery;
}

} // namespace tallyrig
