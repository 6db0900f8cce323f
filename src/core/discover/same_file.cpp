// Drops repeated files by canonical path, keeping first occurrences in order.
// Resolving a path to its canonical form reads every link on the way (a
// system call per component); two paths with the same canonical form are
// one file, with one device and inode number, so those are asked first (one
// call per path), and canonical forms are compared only among paths that
// share them: hard links to one file are still two files.
#include "core/discover/same_file.hpp"

#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace tallyrig {
namespace {

// The canonical form of `path`, or `path` as given when it cannot be resolved.
std::filesystem::path identity_of(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path identity = std::filesystem::canonical(path, error);
    return error ? path : identity;
}

// A kept file whose canonical form is worked out only once another path
// shares its device and inode.
struct KeptFile {
    const std::filesystem::path* path;
    std::optional<std::filesystem::path> identity;

    const std::filesystem::path& resolved() {
        if (!identity) {
            identity = identity_of(*path);
        }
        return *identity;
    }
};

} // namespace

std::vector<DiscoveredFile> drop_repeated_files(std::vector<DiscoveredFile> found) {
    std::vector<DiscoveredFile> kept;
    kept.reserve(found.size());
    // Kept files by device and inode (their paths point into `kept`, which
    // never grows past its reserve); the paths that cannot be looked up are
    // compared by their identity alone.
    std::map<std::pair<dev_t, ino_t>, std::vector<KeptFile>> by_inode;
    std::set<std::filesystem::path> unresolved;
    for (auto& entry : found) {
        struct stat status {};
        if (::stat(entry.path.c_str(), &status) != 0) {
            if (unresolved.insert(identity_of(entry.path)).second) {
                kept.push_back(std::move(entry));
            }
            continue;
        }
        auto& same_inode = by_inode[{status.st_dev, status.st_ino}];
        if (!same_inode.empty()) {
            const std::filesystem::path identity = identity_of(entry.path);
            bool repeated = false;
            for (KeptFile& other : same_inode) {
                repeated = repeated || other.resolved() == identity;
            }
            if (repeated) {
                continue;
            }
            kept.push_back(std::move(entry));
            same_inode.push_back(KeptFile{&kept.back().path, identity});
        } else {
            kept.push_back(std::move(entry));
            same_inode.push_back(KeptFile{&kept.back().path, std::nullopt});
        }
    }
    return kept;
}

} // namespace tallyrig
