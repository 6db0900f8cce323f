// UTF-8 validation and lossy decoding follow the Unicode "maximal subpart"
// practice: every ill-formed subsequence becomes exactly one U+FFFD, so a
// truncated character yields one replacement and the next character survives.
#include "core/util/text.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace tallyrig {
namespace {

// The UTF-8 bytes of U+FFFD, appended once for each ill-formed subsequence.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the front of `s`, or 0 when the
// front is ill-formed; `maximal` then receives the length of the ill-formed
// prefix that one U+FFFD replaces (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t& maximal) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    // Starts at 1 so that a bad lead byte, or a lone continuation byte, is replaced by exactly one
    // U+FFFD and skipped.
    maximal = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte has narrowed bounds. E0 needs A0 or more and F0 needs 90 or more, which
    // rules out overlong forms. ED stops at 9F, which excludes surrogates, and F4 stops at 8F,
    // which keeps code points at most U+10FFFF. Leads C0, C1 and F5 to FF fall through to 0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // Each accepted continuation byte widens `maximal`. For E2 82 41, the byte 82 is accepted
    // (maximal 2) and 41 fails, so one U+FFFD replaces E2 82 and the "A" survives.
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of input is ill-formed; `maximal` covers the bytes that
        // were valid so far.
        if (i >= s.size()) {
            return 0;
        }
        const unsigned char c = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return 0;
        }
        maximal = i + 1;
    }
    return length;
}

} // namespace

// Stops at the first ill-formed sequence; empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t maximal = 0;
        const std::size_t length = sequence_length(bytes, maximal);
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

// Reserves the input size, which is exact when nothing is replaced. One bad byte grows into three,
// so the string may still reallocate.
std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t maximal = 0;
        const std::size_t length = sequence_length(bytes, maximal);
        if (length == 0) {
            text += replacement_character;
            bytes.remove_prefix(maximal);
        } else {
            text += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
    return text;
}

// Covers more than ASCII: 0x85, the no-break spaces 0xA0, 0x202F and 0x3000, and the line and
// paragraph separators 0x2028 and 0x2029.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// The code point that starts at `i`, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    // The length comes from the lead byte alone and no continuation byte is checked, so `s` is
    // expected to be well-formed UTF-8.
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    // The loop stops at the end of `s`, but the full length is still returned; decode_utf8's index
    // then passes the end and its loop ends.
    for (std::size_t k = 1; k < length && i + k < s.size(); ++k) {
        // Example: for C3 A9, the lead gives 0x03, and (0x03 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return {value, length};
}

} // namespace

std::u32string decode_utf8(std::string_view utf8) {
    std::u32string code_points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [c, length] = code_point_at(utf8, i);
        code_points.push_back(c);
        i += length;
    }
    return code_points;
}

// Picks 1 to 4 bytes by magnitude. Example: 0xE9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29
// = 0xA9.
void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The result is a view into `utf8`. When every code point is white space, it is empty.
std::string_view trim_white_space(std::string_view utf8) {
    std::size_t first = 0;
    while (first < utf8.size()) {
        const auto [c, length] = code_point_at(utf8, first);
        if (!is_unicode_white_space(c)) {
            break;
        }
        first += length;
    }
    std::size_t last = utf8.size();
    while (last > first) {
        // Steps back over continuation bytes to the lead of the last code point, then decodes it.
        // The `start > first` bound keeps the scan out of the part already trimmed at the front.
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!is_unicode_white_space(code_point_at(utf8, start).first)) {
            break;
        }
        last = start;
    }
    return utf8.substr(first, last - first);
}

std::string os_error_text(int error_number) {
    // strerror_r's GNU form may return a static string instead of filling the buffer.
    char buffer[256];
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    // Example: errno 2 gives the system's text followed by " (os error 2)".
    return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace tallyrig
