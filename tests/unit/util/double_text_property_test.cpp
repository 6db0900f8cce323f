// Both double forms checked on many doubles against an independent oracle:
// the C library's correctly rounded printf finds the shortest digit string
// that reads back, and the expected texts are laid out here from those
// digits. Every form must also read back as the very same double.
#include "core/util/double_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tallyrig {
namespace {

// value = 0.d1d2d3... x 10^(exponent + 1), digits without trailing zeros.
struct Digits {
    std::string digits;
    int exponent = 0;
};

bool reads_back(const std::string& digits, int exponent, double magnitude) {
    const std::string text =
        digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    return std::strtod(text.c_str(), nullptr) == magnitude;
}

// Adds `delta` (+1 or -1) to a digit string read as an integer; answers false
// when the length would change.
bool step(std::string& digits, int delta) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (delta > 0 && *it != '9') {
            ++*it;
            return true;
        }
        if (delta < 0 && *it != '0') {
            --*it;
            return digits.front() != '0';
        }
        *it = delta > 0 ? '0' : '9';
    }
    return false;
}

// The shortest digits that read back as `magnitude`: at each length the
// correctly rounded digits first, then their two neighbours, which read back
// instead only where the gap below a power of two is narrower than above.
Digits oracle_shortest(double magnitude) {
    for (int length = 1; length <= 17; ++length) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", length - 1, magnitude);
        const std::string text = buffer;
        std::string nearest = text.substr(0, 1) + (length > 1 ? text.substr(2, length - 1) : "");
        const int exponent = std::atoi(text.c_str() + text.find('e') + 1);
        std::vector<std::string> candidates{nearest};
        for (int delta : {-1, +1}) {
            std::string neighbour = nearest;
            if (step(neighbour, delta)) {
                candidates.push_back(neighbour);
            }
        }
        for (std::string candidate : candidates) {
            if (reads_back(candidate, exponent, magnitude)) {
                while (candidate.size() > 1 && candidate.back() == '0') {
                    candidate.pop_back();
                }
                return Digits{candidate, exponent};
            }
        }
    }
    ADD_FAILURE() << "no digits of 17 or fewer read back";
    return {};
}

std::string positional(const Digits& d, const std::string& whole_suffix) {
    const int count = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        return "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
    }
    if (count <= d.exponent + 1) {
        return d.digits + std::string(static_cast<std::size_t>(d.exponent + 1 - count), '0') +
               whole_suffix;
    }
    return d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
}

std::string expected_json(double value) {
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) {
        return sign + "0.0";
    }
    const Digits d = oracle_shortest(std::fabs(value));
    if (d.exponent >= -5 && d.exponent <= 15) {
        return sign + positional(d, ".0");
    }
    std::string text = sign + d.digits.substr(0, 1);
    if (d.digits.size() > 1) {
        text += "." + d.digits.substr(1);
    }
    return text + (d.exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(d.exponent));
}

std::string expected_display(double value) {
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) {
        return sign + "0";
    }
    return sign + positional(oracle_shortest(std::fabs(value)), "");
}

std::vector<double> sample_doubles() {
    std::mt19937_64 random(20240501);
    std::vector<double> values;
    // Any bit pattern: every exponent, both signs.
    for (int i = 0; i < 40000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    // Subnormals: exponent bits zero.
    for (int i = 0; i < 10000; ++i) {
        values.push_back(std::bit_cast<double>(random() & 0x800f'ffff'ffff'ffffULL));
    }
    // Short decimals in every decade, the values people write.
    std::uniform_int_distribution<int> mantissa(1, 9999);
    for (int exponent = -330; exponent <= 310; ++exponent) {
        for (int i = 0; i < 10; ++i) {
            values.push_back(std::strtod(
                (std::to_string(mantissa(random)) + "e" + std::to_string(exponent)).c_str(),
                nullptr));
        }
    }
    // Integers around 2^53, where consecutive doubles stop being consecutive integers.
    const double two_53 = 9007199254740992.0;
    for (int k = -2000; k <= 2000; ++k) {
        values.push_back(two_53 + k);
        values.push_back(2 * two_53 + 2 * k);
    }
    // Powers of two, whose gap below is half the gap above.
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        values.push_back(std::ldexp(1.0, exponent));
    }
    const double specials[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::epsilon(),
                               1e-5,
                               1e-6,
                               9.999999999999999e15,
                               1e16,
                               0.1 + 0.2};
    values.insert(values.end(), std::begin(specials), std::end(specials));
    std::erase_if(values, [](double value) { return !std::isfinite(value); });
    return values;
}

bool same_double(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(DoubleTextProperty, BothFormsAreShortestAndReadBack) {
    int mismatches = 0;
    for (const double value : sample_doubles()) {
        const std::string json = json_double(value);
        const std::string display = display_double(value);
        EXPECT_TRUE(same_double(std::strtod(json.c_str(), nullptr), value)) << json;
        EXPECT_TRUE(same_double(std::strtod(display.c_str(), nullptr), value)) << display;
        EXPECT_EQ(display.find('e'), std::string::npos) << display;
        if (json != expected_json(value) || display != expected_display(value)) {
            ADD_FAILURE() << std::hexfloat << value << ": json " << json << " expected "
                          << expected_json(value) << ", display " << display << " expected "
                          << expected_display(value);
            if (++mismatches == 20) {
                return;
            }
        }
    }
}

} // namespace
} // namespace tallyrig
