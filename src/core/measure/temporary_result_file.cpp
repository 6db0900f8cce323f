// Where a reported budget's command leaves its value: a new file in TMPDIR
// (or /tmp), made exclusively (no link is followed, no file replaced) with a
// random name, and removed on every path by the destructor.
#include "core/measure/temporary_result_file.hpp"

#include "core/util/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace tallyrig {
namespace {

std::filesystem::path temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (dir.is_relative()) {
        std::error_code error;
        const auto cwd = std::filesystem::current_path(error);
        if (!error) {
            dir = cwd / dir;
        }
    }
    return dir;
}

std::string random_name_part() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string part;
    for (int i = 0; i < 6; ++i) {
        part += alphabet[pick(generator)];
    }
    return part;
}

} // namespace

std::expected<TemporaryResultFile, std::string> TemporaryResultFile::create() {
    const std::filesystem::path dir = temporary_directory();
    constexpr int attempts = 100;
    std::filesystem::path path;
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
        path = dir / ("tallyrig-result-" + random_name_part() + ".json");
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return TemporaryResultFile(path, fd);
        }
        error = errno;
    }
    return std::unexpected(os_error_text(error) + " at path " + lossy_utf8(path.native()));
}

TemporaryResultFile::TemporaryResultFile(TemporaryResultFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
}

TemporaryResultFile::~TemporaryResultFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // A command may have put another kind of file in its place, an empty
    // directory among them; a directory holding files of its own is left.
    if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno == EISDIR) {
        ::rmdir(path_.c_str());
    }
}

} // namespace tallyrig
