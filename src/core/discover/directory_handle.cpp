// System calls of the walk, each wrapped so that a failure becomes an error
// number and no descriptor leaks on any path.
#include "core/discover/directory_handle.hpp"

#include "core/util/bounded_read.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyrig {
namespace {

// Reads the whole of an open regular file and closes it.
std::optional<std::string> read_and_close(int descriptor) {
    // fstat runs on the already-open descriptor, so the check and the read concern the same file;
    // a FIFO, device or directory is refused. The descriptor is closed on every path.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    auto contents = read_to_end(descriptor, SIZE_MAX);
    ::close(descriptor);
    return contents ? std::optional(std::move(*contents)) : std::nullopt;
}

} // namespace

// Takes ownership of descriptor. A negative value means the open just before failed and errno
// still holds its cause. On an fdopendir failure, errno is saved before close, which may change
// it.
std::expected<DirectoryHandle, int> DirectoryHandle::from_descriptor(int descriptor) {
    if (descriptor < 0) {
        return std::unexpected(errno);
    }
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return std::unexpected(error);
    }
    // From here the stream owns the descriptor, and closedir releases both; descriptor_ is kept
    // for the *at calls.
    return DirectoryHandle(stream, descriptor);
}

std::expected<DirectoryHandle, int> DirectoryHandle::open_path(const std::filesystem::path& path) {
    return from_descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// O_NOFOLLOW makes a symlinked subdirectory fail to open instead of being walked.
std::expected<DirectoryHandle, int> DirectoryHandle::open_below(const std::string& name) const {
    return from_descriptor(
        ::openat(descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// After opening "..", this checks that the parent's entry `name` has this directory's device and
// inode. If it does not, for example because the directory was moved, it answers ESTALE, and the
// parent handle closes as it goes out of scope.
std::expected<DirectoryHandle, int> DirectoryHandle::open_parent(const std::string& name) const {
    auto parent = from_descriptor(
        ::openat(descriptor_, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) {
        return parent;
    }
    struct stat self {};
    struct stat listed {};
    if (::fstat(descriptor_, &self) != 0 ||
        ::fstatat(parent->descriptor_, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        self.st_dev != listed.st_dev || self.st_ino != listed.st_ino) {
        return std::unexpected(ESTALE);
    }
    return parent;
}

// Closes this handle's own stream before taking the other's, and leaves the other empty so its
// destructor closes nothing.
DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) {
            ::closedir(stream_);
        }
        stream_ = other.stream_;
        descriptor_ = other.descriptor_;
        other.stream_ = nullptr;
        other.descriptor_ = -1;
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
    }
}

// d_type is trusted when the file system fills it in, and a symlink falls under other. For
// DT_UNKNOWN, fstatat without following symlinks decides, and a failed stat also counts as other.
EntryKind DirectoryHandle::kind_of(const dirent& entry) const {
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::directory;
    case DT_REG:
        return EntryKind::regular_file;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::other;
    }
    struct stat status {};
    if (::fstatat(descriptor_, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::other;
    }
    if (S_ISDIR(status.st_mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(status.st_mode) ? EntryKind::regular_file : EntryKind::other;
}

// O_NOFOLLOW refuses a symlinked file, and O_NONBLOCK keeps opening a FIFO from blocking before
// read_and_close rejects it.
std::optional<std::string> DirectoryHandle::read_file(const char* name) const {
    const int descriptor =
        ::openat(descriptor_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    return read_and_close(descriptor);
}

// Unlike read_file, this follows symlinks in the path.
std::optional<std::string> read_file_at(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    return read_and_close(descriptor);
}

} // namespace tallyrig
