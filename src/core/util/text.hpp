// Small text helpers every concern shares: UTF-8 checks and lossy decoding,
// and the "{} (os error {})" form of an operating-system error.
#pragma once

#include <string>
#include <string_view>

namespace tallyrig {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of `utf8`, which must be valid UTF-8 (lossy_utf8 makes it so).
std::u32string decode_utf8(std::string_view utf8);

// Appends the UTF-8 bytes of code point `c`.
void append_utf8(char32_t c, std::string& out);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// `utf8` without leading and trailing Unicode white space; `utf8` must be valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);

// The system's description of `error_number`, then " (os error N)".
std::string os_error_text(int error_number);

} // namespace tallyrig
