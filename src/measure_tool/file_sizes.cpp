// Walks the named paths without following the symbolic links inside
// directories, and sums sizes as the file system reports them or as zlib's
// deflate at level 9 with the gzip wrapper makes them. Every failure names
// the path it met, in the user's words.
#include "measure_tool/file_sizes.hpp"

#include "core/util/text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

namespace tallyrig {
namespace {

namespace fs = std::filesystem;

// What deflate reads and writes at a time.
constexpr std::size_t chunk_bytes = std::size_t{64} * 1024;

std::string cannot(std::string_view what, const fs::path& path, const std::error_code& error) {
    return "cannot " + std::string(what) + " " + lossy_utf8(path.native()) + ": " +
           os_error_text(error.value());
}

// The file descriptor of a file being read, closed with this object.
class ReadFile {
  public:
    explicit ReadFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// deflate's state, ended with this object.
class GzipStream {
  public:
    GzipStream() {
        // 15 window bits, plus 16 for the gzip wrapper; memory level 8 is gzip's own.
        ready_ = ::deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~GzipStream() {
        if (ready_) {
            ::deflateEnd(&stream_);
        }
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    bool ready() const { return ready_; }

    // Compresses `input` (the last of it when `finish`), counting what comes out.
    void take(unsigned char* input, std::size_t size, bool finish) {
        stream_.next_in = input;
        stream_.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do {
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<uInt>(output_.size());
            result = ::deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
            produced_ += output_.size() - stream_.avail_out;
        } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
    }
    std::uint64_t produced() const { return produced_; }

  private:
    z_stream stream_{};
    bool ready_ = false;
    std::array<unsigned char, chunk_bytes> output_{};
    std::uint64_t produced_ = 0;
};

std::expected<std::uint64_t, std::string> file_bytes(const fs::path& path, SizeKind kind) {
    if (kind == SizeKind::gzipped) {
        return gzipped_size(path.native());
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return std::unexpected(cannot("read the size of", path, error));
    }
    return size;
}

// Every regular file below `dir`, in no particular order, summed.
std::expected<std::uint64_t, std::string> directory_bytes(const fs::path& dir, SizeKind kind) {
    std::error_code error;
    fs::recursive_directory_iterator walk(dir, fs::directory_options::none, error);
    std::uint64_t total = 0;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::file_status status = walk->symlink_status(error);
        if (error) {
            return std::unexpected(cannot("look at", walk->path(), error));
        }
        if (fs::is_regular_file(status)) {
            auto bytes = file_bytes(walk->path(), kind);
            if (!bytes) {
                return bytes;
            }
            total += *bytes;
        }
    }
    if (error) {
        return std::unexpected(cannot("read the directory", dir, error));
    }
    return total;
}

} // namespace

std::expected<std::uint64_t, std::string> gzipped_size(const std::string& path) {
    const ReadFile file(path);
    if (file.fd() < 0) {
        return std::unexpected(
            cannot("open", path, std::error_code(errno, std::generic_category())));
    }
    GzipStream gzip;
    if (!gzip.ready()) {
        return std::unexpected(std::string("cannot start gzip compression: out of memory"));
    }
    std::array<unsigned char, chunk_bytes> input{};
    for (;;) {
        const ssize_t n = ::read(file.fd(), input.data(), input.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(
                cannot("read", path, std::error_code(errno, std::generic_category())));
        }
        gzip.take(input.data(), static_cast<std::size_t>(n), n == 0);
        if (n == 0) {
            return gzip.produced();
        }
    }
}

std::expected<std::vector<PathSize>, std::string> measure_sizes(std::span<const std::string> paths,
                                                                SizeKind kind) {
    std::vector<PathSize> sizes;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error) {
            return std::unexpected(cannot("measure", path, error));
        }
        std::expected<std::uint64_t, std::string> bytes = std::unexpected(std::string());
        if (fs::is_regular_file(status)) {
            bytes = file_bytes(path, kind);
        } else if (fs::is_directory(status)) {
            bytes = directory_bytes(path, kind);
        } else {
            return std::unexpected("cannot measure " + lossy_utf8(path) +
                                   ": it is neither a regular file nor a directory");
        }
        if (!bytes) {
            return std::unexpected(std::move(bytes.error()));
        }
        sizes.push_back({path, *bytes});
    }
    return sizes;
}

} // namespace tallyrig
