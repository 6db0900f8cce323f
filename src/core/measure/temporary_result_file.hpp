// The file a reported budget's command writes its value to: made new and
// empty before the command runs, named to it in TALLYRIG_RESULT, and removed
// whatever happens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tallyrig {

// A new, empty result file, open for the tool, removed when this is destroyed
// (whatever a command put in its place too: another file, a named pipe, a
// socket, a link, an empty directory).
class TemporaryResultFile {
  public:
    // Creates "tallyrig-result-XXXXXX.json" with mode 0600 in TMPDIR (made
    // absolute) or /tmp, never replacing a file: a taken name is retried with
    // another. The error reads "{os error} at path {path}".
    static std::expected<TemporaryResultFile, std::string> create();

    TemporaryResultFile(TemporaryResultFile&& other) noexcept;
    TemporaryResultFile& operator=(TemporaryResultFile&&) = delete;
    TemporaryResultFile(const TemporaryResultFile&) = delete;
    ~TemporaryResultFile();

    const std::filesystem::path& path() const { return path_; }

  private:
    TemporaryResultFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace tallyrig
