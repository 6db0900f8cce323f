// Renders a command's stderr tail for a message. Works on code points: the
// 1000-character cut never splits a character, and a character whose first
// bytes fell out of the ring is dropped rather than shown as U+FFFD.
#include "core/process/stderr_tail.hpp"

#include "core/util/text.hpp"

#include <vector>

namespace tallyrig {
namespace {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

void TailRing::append(std::string_view chunk) {
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
    if (bytes_.size() > stderr_tail_bytes) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(
                                                          bytes_.size() - stderr_tail_bytes));
        truncated_ = true;
    }
}

std::string render_stderr_tail(std::string_view bytes, bool truncated) {
    if (truncated) {
        while (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80) {
            bytes.remove_prefix(1);
        }
    }
    const std::u32string text = decode_utf8(lossy_utf8(bytes));

    // Lines at "\n" (a "\r" before it goes too), each trimmed, blanks dropped.
    std::vector<char32_t> joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != U'\n') {
            ++end;
        }
        std::size_t first = start, last = end;
        if (last > first && text[last - 1] == U'\r') {
            --last;
        }
        while (first < last && is_unicode_white_space(text[first])) {
            ++first;
        }
        while (last > first && is_unicode_white_space(text[last - 1])) {
            --last;
        }
        if (last > first) {
            if (!joined.empty()) {
                joined.insert(joined.end(), {U' ', U'|', U' '});
            }
            joined.insert(joined.end(), text.begin() + static_cast<std::ptrdiff_t>(first),
                          text.begin() + static_cast<std::ptrdiff_t>(last));
        }
        start = end + 1;
    }
    for (char32_t& c : joined) {
        if (is_control(c)) {
            c = U' ';
        }
    }

    const std::size_t count = joined.size();
    if (count == 0) {
        return "";
    }
    std::size_t from = 0;
    const bool cut = count > stderr_tail_characters || truncated;
    if (cut) {
        from = count > stderr_tail_characters ? count - stderr_tail_characters : 0;
        while (from < count && is_unicode_white_space(joined[from])) {
            ++from;
        }
    }
    std::string rendered = cut ? "\xE2\x80\xA6" : "";
    for (std::size_t i = from; i < count; ++i) {
        append_utf8(joined[i], rendered);
    }
    return rendered;
}

} // namespace tallyrig
