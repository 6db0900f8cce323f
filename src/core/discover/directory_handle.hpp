// An open directory of a walk and the system calls around it: opening one by
// path or by name below another without following symbolic links, listing its
// entries with their types, and reading a small regular file inside it.
// Failures answer the error number; the handle closes its descriptor.
#pragma once

#include <dirent.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallyrig {

enum class EntryKind { directory, regular_file, other };

class DirectoryHandle {
  public:
    // The directory at `path`; a symbolic link there is followed.
    static std::expected<DirectoryHandle, int> open_path(const std::filesystem::path& path);
    // The directory `name` inside this one; a symbolic link is not followed.
    std::expected<DirectoryHandle, int> open_below(const std::string& name) const;
    // The directory holding this one, provided it still holds it as `name`;
    // ESTALE when the tree changed.
    std::expected<DirectoryHandle, int> open_parent(const std::string& name) const;

    DirectoryHandle(DirectoryHandle&& other) noexcept
        : stream_(other.stream_), descriptor_(other.descriptor_) {
        other.stream_ = nullptr;
        other.descriptor_ = -1;
    }
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

    // Calls `visit(name, kind)` for every entry but "." and "..", then
    // answers 0, or the error number that stopped the listing. Symbolic links
    // are of kind `other`.
    template <typename Visit> int list(Visit&& visit);

    // The contents of the regular file `name` inside this directory, or
    // nothing when it is missing, not a regular file, a symbolic link or
    // unreadable.
    std::optional<std::string> read_file(const char* name) const;

  private:
    DirectoryHandle(DIR* stream, int descriptor) : stream_(stream), descriptor_(descriptor) {}
    static std::expected<DirectoryHandle, int> from_descriptor(int descriptor);
    EntryKind kind_of(const dirent& entry) const;

    DIR* stream_;
    // The descriptor the stream was opened on, which the stream owns; kept
    // so that the calls relative to the directory need not ask dirfd.
    int descriptor_;
};

template <typename Visit> int DirectoryHandle::list(Visit&& visit) {
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            return errno;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        visit(std::string_view(name), kind_of(*entry));
    }
}

// The contents of the regular file at `path`, symbolic links followed, or
// nothing when it cannot be read.
std::optional<std::string> read_file_at(const std::filesystem::path& path);

} // namespace tallyrig
