// Reads a scalar's value from its source. Flow scalars (plain, single- and
// double-quoted) fold their line breaks: the white space around a break
// goes, one break becomes a space and each empty line after it a line feed.
// A double-quoted scalar also reads escapes, and a "\" at the end of a line
// joins it to the next without a space, keeping the white space before the
// "\"; white space an escape wrote ("\t", "\ ") is never trimmed. A block
// scalar's lines lose its content indentation (given by the header, or that
// of its first non-empty line); a literal one keeps its line breaks, a folded
// one folds breaks between lines that do not start with white space; the
// chomping indicator decides the final line break and trailing empty lines.
// Line breaks are LF or CRLF (the parser's text has no lone CR) and all
// become LF; the end of the text ends a block scalar's last line as a line
// break would.
#include "core/yaml/scalar_value.hpp"

#include "core/util/text.hpp"

#include <algorithm>
#include <optional>

namespace tallyrig {
namespace {

constexpr std::string_view blanks = " \t";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The length of the line break at `i`, 0 when there is none.
std::size_t break_length(std::string_view text, std::size_t i) {
    if (i < text.size() && text[i] == '\n') {
        return 1;
    }
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
        return 2;
    }
    return 0;
}

// From just after a line break of a flow scalar: skips the empty lines that
// follow (counted into `empty_lines`) and the white space that starts the
// next line; answers where its text starts.
std::size_t past_flow_line_break(std::string_view source, std::size_t i, std::size_t& empty_lines) {
    empty_lines = 0;
    for (;;) {
        std::size_t j = i;
        while (j < source.size() && is_blank(source[j])) {
            ++j;
        }
        const std::size_t line_break = break_length(source, j);
        if (line_break == 0) {
            return j;
        }
        ++empty_lines;
        i = j + line_break;
    }
}

// The lines of a plain or single-quoted scalar folded into `buffer`, each
// line's text appended by `append_text`.
template <typename AppendText>
void fold_flow_lines(std::string_view source, std::string& buffer, AppendText append_text) {
    buffer.clear();
    std::size_t i = 0;
    for (;;) {
        std::size_t end = source.find('\n', i);
        const bool last = end == std::string_view::npos;
        std::string_view line = source.substr(i, last ? end : end - i);
        if (!last) {
            line.remove_suffix(line.ends_with('\r') ? 1 : 0);
            const std::size_t kept = line.find_last_not_of(blanks);
            line = line.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
        }
        append_text(line, buffer);
        if (last) {
            return;
        }
        std::size_t empty_lines = 0;
        i = past_flow_line_break(source, end + 1, empty_lines);
        buffer.append(empty_lines > 0 ? empty_lines : 1, empty_lines > 0 ? '\n' : ' ');
    }
}

// The code point of `digits` hexadecimal digits at `i`, or nothing when they
// are not all there.
std::optional<char32_t> hexadecimal(std::string_view source, std::size_t i, std::size_t digits) {
    if (i + digits > source.size()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t k = i; k < i + digits; ++k) {
        const char c = source[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// The character an escape letter stands for, or 0 when the letter is not a
// one-letter escape ("\0" is handled by its caller).
char32_t escaped_character(char letter) {
    switch (letter) {
    case 'a':
        return U'\a';
    case 'b':
        return U'\b';
    case 't':
    case '\t':
        return U'\t';
    case 'n':
        return U'\n';
    case 'v':
        return U'\v';
    case 'f':
        return U'\f';
    case 'r':
        return U'\r';
    case 'e':
        return U'\x1B';
    case ' ':
        return U' ';
    case '"':
        return U'"';
    case '/':
        return U'/';
    case '\\':
        return U'\\';
    case 'N':
        return U'\u0085';
    case '_':
        return U'\u00A0';
    case 'L':
        return U'\u2028';
    case 'P':
        return U'\u2029';
    default:
        return 0;
    }
}

enum class Chomping { strip, clip, keep };

struct BlockHeader {
    bool folded = false;
    Chomping chomping = Chomping::clip;
    int indentation = 0; // the indentation indicator, 0 when there is none
};

std::expected<BlockHeader, ScalarValueError> read_block_header(std::string_view header) {
    if (header.empty() || (header[0] != '|' && header[0] != '>')) {
        return std::unexpected(
            ScalarValueError{"a block scalar without a \"|\" or \">\" indicator", 0});
    }
    BlockHeader read;
    read.folded = header[0] == '>';
    bool chomping_given = false;
    for (std::size_t i = 1; i < header.size() && i < 3; ++i) {
        const char c = header[i];
        if (c >= '1' && c <= '9' && read.indentation == 0) {
            read.indentation = c - '0';
        } else if ((c == '-' || c == '+') && !chomping_given) {
            read.chomping = c == '-' ? Chomping::strip : Chomping::keep;
            chomping_given = true;
        } else {
            break;
        }
    }
    return read;
}

// One line of a block scalar's content.
struct BlockLine {
    std::string_view text;  // without its line break
    std::size_t spaces = 0; // the spaces it starts with
};

} // namespace

std::string_view plain_value(std::string_view source, std::string& buffer) {
    if (source.find('\n') == std::string_view::npos) {
        return source;
    }
    fold_flow_lines(source, buffer,
                    [](std::string_view line, std::string& out) { out.append(line); });
    return buffer;
}

std::string_view single_quoted_value(std::string_view source, std::string& buffer) {
    if (source.find_first_of("'\n") == std::string_view::npos) {
        return source;
    }
    fold_flow_lines(source, buffer, [](std::string_view line, std::string& out) {
        for (std::size_t j = 0; j < line.size(); ++j) {
            out += line[j];
            if (line[j] == '\'' && j + 1 < line.size() && line[j + 1] == '\'') {
                ++j;
            }
        }
    });
    return buffer;
}

std::expected<std::string_view, ScalarValueError> double_quoted_value(std::string_view source,
                                                                      std::string& buffer) {
    if (source.find_first_of("\\\n") == std::string_view::npos) {
        return source;
    }
    buffer.clear();
    // Where the white space the source wrote at the end of `buffer` starts;
    // npos when `buffer` does not end in such white space.
    std::size_t written_white = std::string::npos;
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (const std::size_t line_break = break_length(source, i); line_break > 0) {
            if (written_white != std::string::npos) {
                buffer.resize(written_white);
            }
            std::size_t empty_lines = 0;
            i = past_flow_line_break(source, i + line_break, empty_lines);
            buffer.append(empty_lines > 0 ? empty_lines : 1, empty_lines > 0 ? '\n' : ' ');
            written_white = std::string::npos;
            continue;
        }
        if (c != '\\') {
            if (is_blank(c)) {
                written_white = written_white == std::string::npos ? buffer.size() : written_white;
            } else {
                written_white = std::string::npos;
            }
            buffer += c;
            ++i;
            continue;
        }
        written_white = std::string::npos;
        if (i + 1 >= source.size()) {
            return std::unexpected(
                ScalarValueError{"a \"\\\" at the end of a double-quoted text", i});
        }
        const char letter = source[i + 1];
        if (const std::size_t line_break = break_length(source, i + 1); line_break > 0) {
            // An escaped line break: the lines join with nothing between them
            // but a line feed for each empty line.
            std::size_t empty_lines = 0;
            i = past_flow_line_break(source, i + 1 + line_break, empty_lines);
            buffer.append(empty_lines, '\n');
            continue;
        }
        if (letter == '0') {
            buffer += '\0';
            i += 2;
            continue;
        }
        if (const char32_t escaped = escaped_character(letter); escaped != 0) {
            append_utf8(escaped, buffer);
            i += 2;
            continue;
        }
        const std::size_t digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
        const std::optional<char32_t> code_point =
            digits > 0 ? hexadecimal(source, i + 2, digits) : std::nullopt;
        if (!code_point) {
            return std::unexpected(ScalarValueError{
                "invalid escape '\\" + std::string(1, letter) + "' in double-quoted text", i});
        }
        if (*code_point > 0x10FFFF || (*code_point >= 0xD800 && *code_point <= 0xDFFF)) {
            return std::unexpected(
                ScalarValueError{"escape '" + std::string(source.substr(i, 2 + digits)) +
                                     "' in double-quoted text names no Unicode character",
                                 i});
        }
        append_utf8(*code_point, buffer);
        i += 2 + digits;
    }
    return buffer;
}

std::expected<std::string_view, ScalarValueError> block_scalar_value(std::string_view header,
                                                                     std::string_view content,
                                                                     int parent_indent,
                                                                     std::string& buffer) {
    const auto read_header = read_block_header(header);
    if (!read_header) {
        return std::unexpected(read_header.error());
    }
    const BlockHeader& h = *read_header;
    buffer.clear();

    // The content indentation: given relative to the parent's (a scalar
    // outside any collection counts from column 0), or that of the first
    // line holding anything but spaces; with no such line, the widest line.
    std::size_t indent = 0;
    if (h.indentation > 0) {
        indent = static_cast<std::size_t>(std::max(parent_indent, 0)) +
                 static_cast<std::size_t>(h.indentation);
    }
    const auto line_at = [&](std::size_t start, std::size_t& next) {
        BlockLine line;
        const std::size_t end = content.find('\n', start);
        const bool has_break = end != std::string_view::npos;
        line.text = content.substr(start, has_break ? end - start : std::string_view::npos);
        if (has_break && line.text.ends_with('\r')) {
            line.text.remove_suffix(1);
        }
        line.spaces = std::min(line.text.find_first_not_of(' '), line.text.size());
        next = has_break ? end + 1 : content.size();
        return line;
    };
    if (h.indentation == 0) {
        for (std::size_t start = 0, next = 0; start < content.size(); start = next) {
            const BlockLine line = line_at(start, next);
            indent = std::max(indent, line.spaces);
            if (line.spaces < line.text.size()) {
                indent = line.spaces;
                // Such a line ends the scalar, empty, and starts the next
                // node; libfyaml 0.7 takes it (a key, say) for the scalar's text.
                if (parent_indent >= 0 && indent <= static_cast<std::size_t>(parent_indent)) {
                    return std::unexpected(ScalarValueError{
                        "a block scalar with no text before a line indented no more than the "
                        "node that holds it, which the YAML library reads as its text; write an "
                        "empty value as \"\"",
                        0});
                }
                break;
            }
        }
    }

    std::size_t empty_lines = 0; // since the last content line
    bool any_content = false;
    bool last_was_spaced = false;
    for (std::size_t start = 0, next = 0; start < content.size(); start = next) {
        const BlockLine line = line_at(start, next);
        if (line.spaces == line.text.size() && line.spaces <= indent) {
            ++empty_lines;
            continue;
        }
        const std::string_view text = line.text.substr(std::min(line.spaces, indent));
        const bool spaced = !text.empty() && is_blank(text.front());
        if (any_content) {
            if (h.folded && !spaced && !last_was_spaced) {
                buffer.append(empty_lines > 0 ? empty_lines : 1, empty_lines > 0 ? '\n' : ' ');
            } else {
                buffer.append(empty_lines + 1, '\n');
            }
        } else {
            buffer.append(empty_lines, '\n');
        }
        empty_lines = 0;
        buffer.append(text);
        any_content = true;
        last_was_spaced = spaced;
    }
    if (any_content && h.chomping != Chomping::strip) {
        buffer += '\n';
    }
    if (h.chomping == Chomping::keep) {
        buffer.append(empty_lines, '\n');
    }
    return buffer;
}

} // namespace tallyrig
