// load_files: each file is read, then validated; a file with problems is left
// out and its lines kept. Ids are checked across the files that passed, and
// the outcome is decided only at the end so the user sees every problem.
#include "core/load/loaded_file.hpp"

#include "core/discover/discovery.hpp"
#include "core/load/budgets_reader.hpp"
#include "core/load/validation.hpp"
#include "core/util/lexical_path.hpp"

#include <map>

namespace tallyrig {

// A bare file name has an empty parent, taken as ".". If the current directory cannot be read, the
// relative directory comes back unjoined rather than failing. Example: "budgets.yaml" with current
// directory /w becomes /w/. and then /w.
std::filesystem::path absolute_directory_of(const std::filesystem::path& file_path) {
    std::filesystem::path dir = file_path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    if (dir.is_relative()) {
        std::error_code error;
        const std::filesystem::path cwd = std::filesystem::current_path(error);
        if (error) {
            return dir;
        }
        dir = cwd / dir;
    }
    return without_dot_components(dir);
}

std::expected<std::vector<LoadedFile>, LoadError>
load_files(std::span<const DiscoveredFile> found) {
    std::vector<std::string> problems;
    std::vector<LoadedFile> loaded;
    for (const DiscoveredFile& entry : found) {
        // A file that cannot be read adds its one problem line and is never validated.
        auto file = read_budgets_file(entry.path, entry.display);
        if (!file) {
            problems.push_back(std::move(file.error()));
            continue;
        }
        // Breaches leave the file out of `loaded`, so the id check across files only sees files
        // that are valid on their own.
        std::vector<std::string> breaches = validate_file(entry.display, *file);
        if (!breaches.empty()) {
            problems.insert(problems.end(), std::make_move_iterator(breaches.begin()),
                            std::make_move_iterator(breaches.end()));
            continue;
        }
        loaded.push_back(LoadedFile{entry.path, entry.display, absolute_directory_of(entry.path),
                                    std::move(*file)});
    }

    // Maps each id to the first loaded file that declared it. The string_view keys point into the
    // budgets held by `loaded`, which no longer changes size from here on. Repeats inside one file
    // are left to validation by the same-file test.
    std::map<std::string_view, const LoadedFile*> first_registrar;
    for (const LoadedFile& loaded_file : loaded) {
        const auto& budgets = loaded_file.file.budgets;
        for (std::size_t n = 0; n < budgets.size(); ++n) {
            const auto [first, inserted] = first_registrar.try_emplace(budgets[n].id, &loaded_file);
            // Example: a.yaml, b.yaml and c.yaml all declare "size". Then b.yaml and c.yaml each
            // get a line naming a.yaml, in file order.
            if (!inserted && first->second != &loaded_file) {
                problems.push_back(loaded_file.display + ": budgets[" + std::to_string(n) +
                                   "].id: \"" + budgets[n].id + "\" is already registered by " +
                                   first->second->display +
                                   "; ids are unique across every file one discovery finds");
            }
        }
    }

    // Read, validation and cross-file lines come out together, in that order per pass, so one run
    // reports everything.
    if (!problems.empty()) {
        return std::unexpected(Problems{std::move(problems)});
    }
    return loaded;
}

// A discovery error is passed on unchanged and loading is not attempted. Near misses are only
// returned when loading succeeds.
std::expected<LoadedSet, LoadError> load(std::span<const std::filesystem::path> paths,
                                         bool recursive) {
    auto found = discover(paths, recursive);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    auto files = load_files(found->files);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    return LoadedSet{std::move(*files), std::move(found->near_misses)};
}

} // namespace tallyrig
