// Fuzzes the two double forms: 8 bytes are a double, and both its display
// form and its JSON form must read back through strtod as the very same
// double, down to the sign of zero. NaN and the infinities have fixed
// spellings instead ("NaN", "inf", "-inf"; "null" in JSON).
#include "core/util/double_text.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* form, const std::string& text, double value) {
    std::fprintf(stderr, "%s form \"%s\" does not read back as %a\n", form, text.c_str(), value);
    std::abort();
}

void require_round_trip(const char* form, const std::string& text, double value) {
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() ||
        std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(value)) {
        fail(form, text, value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size != sizeof(double)) {
        return 0;
    }
    double value = 0;
    std::memcpy(&value, data, sizeof value);

    const std::string display = tallyrig::display_double(value);
    const std::string json = tallyrig::json_double(value);
    if (std::isnan(value)) {
        if (display != "NaN" || json != "null") {
            fail("NaN", display + " / " + json, value);
        }
        return 0;
    }
    if (std::isinf(value)) {
        if (display != (value > 0 ? "inf" : "-inf") || json != "null") {
            fail("infinite", display + " / " + json, value);
        }
        return 0;
    }
    require_round_trip("display", display, value);
    require_round_trip("JSON", json, value);
    // The display form never has an exponent; the JSON form always marks a
    // number as not an integer, by a fraction or an exponent.
    if (display.find_first_of("eE") != std::string::npos) {
        fail("display (exponent)", display, value);
    }
    if (json.find_first_of(".e") == std::string::npos) {
        fail("JSON (no fraction or exponent)", json, value);
    }
    return 0;
}
