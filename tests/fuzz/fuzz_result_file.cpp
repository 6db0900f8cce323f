// Fuzzes the result-file reader on arbitrary bytes. The reader works by path,
// so each input is written to one scratch file first. A result it accepts
// must hold a finite value and no condition the budgets file declared; a
// problem it reports must be non-empty, valid UTF-8 text.
#include "core/measure/result_file.hpp"
#include "core/util/text.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& scratch_path() {
    static const std::filesystem::path path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "fuzz-result-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
        std::atexit([] { std::filesystem::remove(scratch_path()); });
        return std::filesystem::path(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = scratch_path();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::perror("writing the scratch result file");
        std::abort();
    }

    static const std::map<std::string, std::string> declared = {{"compiler", "c++ 12"},
                                                                {"commit", "abc1234"}};
    const auto result = tallyrig::read_result_file(path, declared);
    if (result) {
        if (!std::isfinite(result->value)) {
            std::abort();
        }
        for (const auto& [name, value] : result->conditions) {
            if (declared.contains(name)) {
                std::abort();
            }
        }
    } else if (result.error().empty() || !tallyrig::is_valid_utf8(result.error())) {
        std::abort();
    }
    return 0;
}
