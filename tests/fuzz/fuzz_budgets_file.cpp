// Fuzzes the budgets-file reader and the validator: any text either fails to
// read with one problem line naming the file, or reads into records whose
// every breach is a problem line naming the file; every line is UTF-8.
#include "core/load/budgets_reader.hpp"
#include "core/load/validation.hpp"
#include "core/util/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view display = "fuzz/budgets.yaml";

// A problem line names the file first and is valid UTF-8, whatever the
// YAML library put into it.
void require_names_file(std::string_view line) {
    if (!line.starts_with(display) || line.substr(display.size(), 2) != ": " ||
        !tallyrig::is_valid_utf8(line)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = tallyrig::parse_budgets_text(text, display);
    if (!file) {
        require_names_file(file.error());
        return 0;
    }
    for (const auto& problem : tallyrig::validate_file(display, *file)) {
        require_names_file(problem);
    }
    return 0;
}
