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

// The system's description of `error_number`, then " (os error N)".
std::string os_error_text(int error_number);

} // namespace tallyrig
