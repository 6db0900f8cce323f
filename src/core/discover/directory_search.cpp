// The search for budgets files: an iterative depth-first walk with an
// explicit stack, so no tree shape can exhaust the call stack. Each directory
// is listed whole when it is entered; only the directories still to visit are
// remembered. At most `max_open_directories` directories of the stack stay
// open: shallower ones are closed and reopened name by name from the nearest
// open ancestor when the walk returns to them, so a tree thousands of levels
// deep needs no more descriptors than a shallow one.
//
// Invariants: entries named ".git" and symbolic links are never entered nor
// collected; ignored directories are not entered; a directory's .gitignore
// applies exactly while the walk is inside that directory. Files named
// budgets.yaml but for their case or the ".yml" extension are collected apart,
// as near misses, under the same ignore rules.
#include "core/discover/directory_search.hpp"

#include "core/discover/directory_handle.hpp"
#include "core/discover/ignore_rules_above.hpp"
#include "core/model/budgets_file.hpp"
#include "core/util/lexical_path.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace tallyrig {
namespace {

constexpr std::size_t max_open_directories = 32;
constexpr std::size_t kept_when_reopening = max_open_directories / 2;

struct Frame {
    std::string name;                      // the directory's name in its parent
    std::optional<DirectoryHandle> handle; // empty while closed
    std::vector<std::string> to_visit;     // subdirectories not yet entered
    std::size_t path_length = 0;           // length of the walk's path before it
    bool pushed_rules = false;
};

// Paths are sorted component by component, each compared by its bytes, which
// is plain byte order once every "/" is replaced by a byte below all others.
std::string sort_key(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\0');
    return path;
}

std::string from_sort_key(std::string key) {
    std::replace(key.begin(), key.end(), '\0', '/');
    return key;
}

// The walk's finds, relative to the searched directory.
struct SortedFound {
    std::vector<std::string> found;
    std::vector<std::string> near_misses;
};

class Walk {
  public:
    explicit Walk(const std::filesystem::path& directory)
        : directory_(directory), above_(rules_above(directory)), path_(above_.prefix),
          prefix_length_(above_.prefix.size()) {}

    std::expected<SortedFound, std::string> run() {
        if (above_.searched_directory_ignored) {
            return SortedFound{};
        }
        auto root = DirectoryHandle::open_path(directory_);
        if (!root) {
            return std::unexpected(failure("cannot open", root.error()));
        }
        if (auto entered = enter(Frame{"", std::move(*root), {}, path_.size(), false}); !entered) {
            return std::unexpected(entered.error());
        }
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.to_visit.empty()) {
                if (auto left = leave(); !left) {
                    return std::unexpected(left.error());
                }
                continue;
            }
            std::string name = std::move(top.to_visit.back());
            top.to_visit.pop_back();
            const std::size_t parent = stack_.size() - 1;
            if (auto reopened = ensure_open(parent); !reopened) {
                return std::unexpected(reopened.error());
            }
            const std::size_t path_length = path_.size();
            path_.append(name).push_back('/');
            auto child = stack_[parent].handle->open_below(name);
            if (!child) {
                return std::unexpected(failure("cannot open", child.error()));
            }
            auto entered = enter(Frame{std::move(name), std::move(*child), {}, path_length, false});
            if (!entered) {
                return std::unexpected(entered.error());
            }
        }
        for (std::vector<std::string>* list : {&found_.found, &found_.near_misses}) {
            std::sort(list->begin(), list->end());
            std::transform(list->begin(), list->end(), list->begin(), from_sort_key);
        }
        return std::move(found_);
    }

  private:
    // The directory the walk is in, as its messages name it.
    std::string current_text() const {
        const std::string relative = path_.substr(prefix_length_);
        if (relative.empty()) {
            return lossy_utf8(directory_.native());
        }
        return display_for_found(directory_, directory_ / relative.substr(0, relative.size() - 1));
    }

    std::string failure(const char* what, int error_number) const {
        return std::string(what) + " " + current_text() + ": " + os_error_text(error_number);
    }

    // Lists the directory whose path the walk now holds, reads its .gitignore
    // and pushes it with the subdirectories that are not ignored.
    std::expected<void, std::string> enter(Frame frame) {
        std::vector<std::string> directories;
        bool has_found_file = false;
        bool has_ignore_file = false;
        std::vector<std::string> near_misses;
        const int error = frame.handle->list([&](std::string_view name, EntryKind kind) {
            if (kind == EntryKind::directory) {
                if (name != ".git") {
                    directories.emplace_back(name);
                }
            } else if (kind == EntryKind::regular_file) {
                has_found_file = has_found_file || name == budgets_file_name;
                has_ignore_file = has_ignore_file || name == ".gitignore";
                if (is_near_miss_name(name)) {
                    near_misses.emplace_back(name);
                }
            }
        });
        if (error != 0) {
            return std::unexpected(failure("cannot read", error));
        }
        if (has_ignore_file) {
            if (std::optional<std::string> contents = frame.handle->read_file(".gitignore")) {
                above_.rules.push(IgnoreFile{path_, parse_ignore_file(*contents)});
                frame.pushed_rules = true;
            }
        }
        const std::size_t length = path_.size();
        if (has_found_file) {
            path_.append(budgets_file_name);
            if (!above_.rules.is_ignored(path_, false)) {
                found_.found.push_back(sort_key(path_.substr(prefix_length_)));
            }
            path_.resize(length);
        }
        for (const std::string& name : near_misses) {
            path_.append(name);
            if (!above_.rules.is_ignored(path_, false)) {
                found_.near_misses.push_back(sort_key(path_.substr(prefix_length_)));
            }
            path_.resize(length);
        }
        for (std::string& name : directories) {
            path_.append(name);
            if (!above_.rules.is_ignored(path_, true)) {
                frame.to_visit.push_back(std::move(name));
            }
            path_.resize(length);
        }
        stack_.push_back(std::move(frame));
        if (stack_.size() > 1) {
            open_frames_.insert(stack_.size() - 1);
            close_shallowest_if_too_many();
        }
        return {};
    }

    // Pops the top frame. The walk's top directory is always open: when the
    // new top was closed, it is reopened through ".." of the one just left.
    std::expected<void, std::string> leave() {
        Frame& top = stack_.back();
        if (top.pushed_rules) {
            above_.rules.pop();
        }
        path_.resize(top.path_length);
        std::optional<DirectoryHandle> left = std::move(top.handle);
        const std::string left_name = std::move(top.name);
        open_frames_.erase(stack_.size() - 1);
        stack_.pop_back();
        if (stack_.empty() || stack_.back().handle) {
            return {};
        }
        auto parent = left->open_parent(left_name);
        if (parent) {
            stack_.back().handle = std::move(*parent);
            open_frames_.insert(stack_.size() - 1);
            close_shallowest_if_too_many();
            return {};
        }
        return ensure_open(stack_.size() - 1);
    }

    // The root stays open; of the others, only the deepest few do.
    void close_shallowest_if_too_many() {
        while (open_frames_.size() > max_open_directories) {
            const std::size_t shallowest = *open_frames_.begin();
            stack_[shallowest].handle.reset();
            open_frames_.erase(open_frames_.begin());
        }
    }

    // Reopens frame `index` by name from its nearest open ancestor. The
    // deepest frames of that chain stay open too: the walk returns to them next.
    std::expected<void, std::string> ensure_open(std::size_t index) {
        if (stack_[index].handle) {
            return {};
        }
        std::size_t ancestor = index;
        while (!stack_[ancestor].handle) {
            --ancestor;
        }
        const std::size_t keep_from = index - std::min(index - ancestor, kept_when_reopening) + 1;
        std::optional<DirectoryHandle> passing; // a handle not kept on the stack
        const DirectoryHandle* parent = &*stack_[ancestor].handle;
        for (std::size_t i = ancestor + 1; i <= index; ++i) {
            auto next = parent->open_below(stack_[i].name);
            if (!next) {
                return std::unexpected(failure("cannot reopen", next.error()));
            }
            if (i >= keep_from) {
                stack_[i].handle = std::move(*next);
                open_frames_.insert(i);
                parent = &*stack_[i].handle;
            } else {
                passing = std::move(*next);
                parent = &*passing;
            }
        }
        close_shallowest_if_too_many();
        return {};
    }

    std::filesystem::path directory_;
    RulesAbove above_;
    std::string path_; // the current directory from the root of the rules, ending in "/"
    std::size_t prefix_length_;
    std::vector<Frame> stack_;
    std::set<std::size_t> open_frames_;
    SortedFound found_;
};

} // namespace

std::expected<SearchedFiles, std::string> search_directory(const std::filesystem::path& directory) {
    auto found = Walk(directory).run();
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    SearchedFiles files;
    files.found.reserve(found->found.size());
    for (const std::string& relative : found->found) {
        files.found.push_back(directory / relative);
    }
    for (const std::string& relative : found->near_misses) {
        files.near_misses.push_back(directory / relative);
    }
    return files;
}

bool is_near_miss_name(std::string_view name) {
    if (name == budgets_file_name) {
        return false;
    }
    auto equal_ignoring_case = [name](std::string_view lower) {
        return std::ranges::equal(name, lower, [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    return equal_ignoring_case(budgets_file_name) || equal_ignoring_case("budgets.yml");
}

} // namespace tallyrig

namespace tallyrig {
namespace {

// The components of `path` that name something: no empty or "." ones.
std::vector<std::filesystem::path> named_components(const std::filesystem::path& path) {
    const std::filesystem::path named = without_dot_components(path);
    return std::vector<std::filesystem::path>(named.begin(), named.end());
}

} // namespace

std::string display_for_found(const std::filesystem::path& directory,
                              const std::filesystem::path& found) {
    const auto directory_parts = named_components(directory);
    const auto found_parts = named_components(found);
    std::size_t skip = 0;
    if (found_parts.size() >= directory_parts.size() &&
        std::equal(directory_parts.begin(), directory_parts.end(), found_parts.begin())) {
        skip = directory_parts.size();
    }
    std::string relative;
    for (std::size_t i = skip; i < found_parts.size(); ++i) {
        if (!relative.empty() && relative.back() != '/') {
            relative += '/';
        }
        relative += lossy_utf8(found_parts[i].native());
    }
    if (directory_parts.empty()) {
        return relative; // the searched directory is "." or "./" and the like
    }
    std::string prefix = lossy_utf8(directory.native());
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix + "/" + relative;
}

} // namespace tallyrig
