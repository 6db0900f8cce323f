// libfyaml's event parser behind a small interface. Its diagnostics are
// collected rather than printed, and the first error is the one reported.
// Repeated keys are let through: the reader reports them in its own words.
// Every place given out is in the text: at the end of a text without a final
// line break libfyaml names the start of a line after it, or a column past
// the last character, and such a place is moved back to just after the last
// character. A text is read as YAML 1.2 whatever version it declares.
#include "core/yaml/yaml_events.hpp"

#include "core/yaml/scalar_value.hpp"

#include <algorithm>
#include <initializer_list>
#include <libfyaml.h>
#include <string>
#include <utility>
#include <vector>

namespace tallyrig {

std::string YamlSyntaxError::text() const {
    return description + " at line " + std::to_string(mark.line) + " column " +
           std::to_string(mark.column);
}

namespace {

// Where a text ends: its last line and the column just after that line's
// last character. Columns count characters, as libfyaml's do. The text is
// the parser's, in which every lone CR is already an LF.
YamlMark end_of(std::string_view text) {
    YamlMark end;
    for (const char c : text) {
        if (c == '\n') {
            ++end.line;
            end.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++end.column;
        }
    }
    return end;
}

// The text with a "%YAML 1.0" or "%YAML 1.1" directive of its prologue
// turned into "%YAML 1.2", or nothing when it has none. A YAML 1.2 reader
// takes such documents as 1.2; the library would switch to 1.1's rules
// instead (other line breaks), and reads some texts wrongly there. The
// rewrite keeps every offset, line and column.
std::optional<std::string> as_yaml_1_2(std::string_view text) {
    std::size_t line_start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (line_start < text.size()) {
        const std::size_t line_end = std::min(text.find_first_of("\r\n", line_start), text.size());
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const bool directive = line.starts_with("%");
        if (!directive && !line.starts_with("#") &&
            line.find_first_not_of(" \t") != std::string_view::npos) {
            return std::nullopt; // the prologue has ended
        }
        const bool other_version = line.size() >= 9 && line.starts_with("%YAML") &&
                                   line.find_first_not_of(" \t", 5) == 6 &&
                                   (line.substr(6, 3) == "1.0" || line.substr(6, 3) == "1.1") &&
                                   (line.size() == 9 || line[9] == ' ' || line[9] == '\t');
        if (other_version) {
            std::string rewritten(text);
            rewritten[line_start + 8] = '2';
            return rewritten;
        }
        line_start = line_end + 1;
    }
    return std::nullopt;
}

// The text as the library is given it, or nothing when that is the text
// itself: the version directive as as_yaml_1_2 says, and every lone CR made
// an LF. The two are the same line break in YAML 1.2, but libfyaml 0.7
// builds a single-quoted scalar folded over lone CRs from bytes it never
// wrote. Every offset, line and column stays.
std::optional<std::string> text_for_parser(std::string_view text) {
    std::optional<std::string> rewritten = as_yaml_1_2(text);
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
         cr = text.find('\r', cr + 1)) {
        if (cr + 1 == text.size() || text[cr + 1] != '\n') {
            if (!rewritten) {
                rewritten.emplace(text);
            }
            (*rewritten)[cr] = '\n';
        }
    }
    return rewritten;
}

} // namespace

struct YamlEventReader::Parser {
    std::string_view text;
    // The text as text_for_parser rewrote it, when it did.
    std::string rewritten_text;
    std::optional<YamlMark> text_end; // found the first time a place needs it
    fy_diag* diag = nullptr;
    fy_parser* parser = nullptr;
    fy_event* current = nullptr;
    std::optional<YamlSyntaxError> failed;
    bool ended = false;
    std::string own_value; // the current event's value, where it is not its source
    // The indentation of each collection the parser is inside, the innermost
    // last (only that of a block collection is ever asked for).
    std::vector<int> block_indents;
    // Where the last token of the events so far ends.
    std::size_t last_token_end = 0;

    ~Parser() {
        if (current != nullptr) {
            fy_parser_event_free(parser, current);
        }
        if (parser != nullptr) {
            fy_parser_destroy(parser);
        }
        if (diag != nullptr) {
            fy_diag_destroy(diag);
        }
    }

    // A place past the end of the text is its end.
    YamlMark in_text(YamlMark mark) {
        if (!text_end) {
            text_end = end_of(text);
        }
        const bool past_end = mark.line > text_end->line ||
                              (mark.line == text_end->line && mark.column > text_end->column);
        return past_end ? *text_end : mark;
    }

    // Where a token starts and ends, as byte offsets into the text; nothing
    // for no token or one the library gives no place.
    std::optional<std::pair<std::size_t, std::size_t>> span_of(fy_token* token) const {
        const fy_mark* start = token != nullptr ? fy_token_start_mark(token) : nullptr;
        const fy_mark* end = token != nullptr ? fy_token_end_mark(token) : nullptr;
        if (start == nullptr || end == nullptr || start->input_pos > end->input_pos ||
            end->input_pos > text.size()) {
            return std::nullopt;
        }
        return std::pair{start->input_pos, end->input_pos};
    }

    // Notes where the tokens of an event end, so that the header of a block
    // scalar is looked for after them.
    void passed(std::initializer_list<fy_token*> tokens) {
        for (fy_token* token : tokens) {
            if (const auto span = span_of(token)) {
                last_token_end = std::max(last_token_end, span->second);
            }
        }
    }

    // The place of a byte offset into the text.
    YamlMark mark_at(std::size_t offset) const { return end_of(text.substr(0, offset)); }

    // Where the header of a block scalar whose content starts at
    // `content_start` begins: the "|" or ">" on the line before that content
    // (on its own line when the content is empty at the end of the text),
    // after the last token read (a key may hold the same characters) and
    // outside comments.
    std::optional<std::size_t> block_header_at(std::size_t content_start) const {
        const std::size_t line_end = content_start > 0 ? content_start - 1 : 0;
        const std::size_t line_start =
            line_end > 0 ? text.find_last_of('\n', line_end - 1) : std::string_view::npos;
        std::size_t i =
            std::max(last_token_end, line_start == std::string_view::npos ? 0 : line_start + 1);
        for (; i < content_start; ++i) {
            if (text[i] == '|' || text[i] == '>') {
                return i;
            }
            if (text[i] == '#') {
                i = std::min(text.find('\n', i), content_start);
            }
        }
        return std::nullopt;
    }

    // The value of the current event, a scalar, read from its source.
    std::expected<std::string_view, YamlSyntaxError> scalar_value(ScalarStyle style,
                                                                  YamlMark node_mark) {
        const auto span = span_of(current->scalar.value);
        if (!span) {
            return std::string_view();
        }
        const std::string_view source = text.substr(span->first, span->second - span->first);
        std::expected<std::string_view, ScalarValueError> value;
        std::size_t error_base = span->first;
        switch (style) {
        case ScalarStyle::plain:
            return plain_value(source, own_value);
        case ScalarStyle::single_quoted:
            return single_quoted_value(source, own_value);
        case ScalarStyle::double_quoted:
            value = double_quoted_value(source, own_value);
            break;
        case ScalarStyle::literal:
        case ScalarStyle::folded: {
            const std::optional<std::size_t> header = block_header_at(span->first);
            if (!header) {
                return std::unexpected(YamlSyntaxError{
                    "a block scalar whose \"|\" or \">\" this reader cannot find", node_mark});
            }
            error_base = *header;
            // Short of the end of the text, the library ends a block scalar
            // after the spaces that start the line after it; they are not its.
            std::string_view content = source;
            if (span->second < text.size()) {
                content = content.substr(0, content.rfind('\n') + 1);
            }
            value =
                block_scalar_value(text.substr(*header, span->first - *header), content,
                                   block_indents.empty() ? -1 : block_indents.back(), own_value);
            break;
        }
        }
        if (!value) {
            return std::unexpected(YamlSyntaxError{value.error().description,
                                                   mark_at(error_base + value.error().offset)});
        }
        return *value;
    }

    // The first error the parser collected, or a general one.
    YamlSyntaxError first_error() {
        void* iterator = nullptr;
        if (const fy_diag_error* error = fy_diag_errors_iterate(diag, &iterator)) {
            return YamlSyntaxError{
                error->msg != nullptr ? error->msg : "invalid YAML",
                in_text(YamlMark{static_cast<std::size_t>(std::max(error->line, 1)),
                                 static_cast<std::size_t>(std::max(error->column, 1))})};
        }
        return YamlSyntaxError{"invalid YAML", YamlMark{}};
    }
};

namespace {

std::string_view token_text(fy_token* token) {
    if (token == nullptr) {
        return {};
    }
    std::size_t length = 0;
    const char* text = fy_token_get_text(token, &length);
    return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// Where `token` starts; `offset` is set to its byte offset in the text.
YamlMark token_mark(fy_token* token, std::size_t* offset = nullptr) {
    const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
    if (mark == nullptr) {
        return YamlMark{};
    }
    if (offset != nullptr) {
        *offset = mark->input_pos;
    }
    return YamlMark{static_cast<std::size_t>(mark->line) + 1,
                    static_cast<std::size_t>(mark->column) + 1};
}

ScalarStyle style_of(fy_token* value) {
    switch (fy_token_scalar_style(value)) {
    case FYSS_SINGLE_QUOTED:
        return ScalarStyle::single_quoted;
    case FYSS_DOUBLE_QUOTED:
        return ScalarStyle::double_quoted;
    case FYSS_LITERAL:
        return ScalarStyle::literal;
    case FYSS_FOLDED:
        return ScalarStyle::folded;
    default:
        return ScalarStyle::plain;
    }
}

// A node's start: its anchor, tag and the token where its content begins.
void describe_node(YamlEvent& event, fy_token* anchor, fy_token* tag, fy_token* start,
                   std::size_t& offset) {
    event.anchor = token_text(anchor);
    event.tag = token_text(tag);
    // An anchor or a tag comes first in the text; the node starts there.
    event.mark = token_mark(anchor != nullptr ? anchor : tag != nullptr ? tag : start, &offset);
}

// The event, and in `offset` the byte where it starts.
YamlEvent translate(fy_event& raw, std::size_t& offset) {
    YamlEvent event;
    switch (raw.type) {
    case FYET_STREAM_START:
        event.kind = YamlEventKind::stream_start;
        break;
    case FYET_STREAM_END:
        event.kind = YamlEventKind::stream_end;
        event.mark = token_mark(raw.stream_end.stream_end, &offset);
        break;
    case FYET_DOCUMENT_START:
        event.kind = YamlEventKind::document_start;
        event.explicit_marker = !raw.document_start.implicit;
        event.mark = token_mark(raw.document_start.document_start, &offset);
        break;
    case FYET_DOCUMENT_END:
        event.kind = YamlEventKind::document_end;
        event.explicit_marker = !raw.document_end.implicit;
        event.mark = token_mark(raw.document_end.document_end, &offset);
        break;
    case FYET_MAPPING_START:
        event.kind = YamlEventKind::mapping_start;
        event.flow = fy_token_get_type(raw.mapping_start.mapping_start) == FYTT_FLOW_MAPPING_START;
        describe_node(event, raw.mapping_start.anchor, raw.mapping_start.tag,
                      raw.mapping_start.mapping_start, offset);
        break;
    case FYET_MAPPING_END:
        event.kind = YamlEventKind::mapping_end;
        event.mark = token_mark(raw.mapping_end.mapping_end, &offset);
        break;
    case FYET_SEQUENCE_START:
        event.kind = YamlEventKind::sequence_start;
        event.flow =
            fy_token_get_type(raw.sequence_start.sequence_start) == FYTT_FLOW_SEQUENCE_START;
        describe_node(event, raw.sequence_start.anchor, raw.sequence_start.tag,
                      raw.sequence_start.sequence_start, offset);
        break;
    case FYET_SEQUENCE_END:
        event.kind = YamlEventKind::sequence_end;
        event.mark = token_mark(raw.sequence_end.sequence_end, &offset);
        break;
    case FYET_SCALAR:
        event.kind = YamlEventKind::scalar;
        event.style = style_of(raw.scalar.value);
        // The value is read from the source (scalar_value.hpp).
        describe_node(event, raw.scalar.anchor, raw.scalar.tag, raw.scalar.value, offset);
        break;
    case FYET_ALIAS:
        event.kind = YamlEventKind::alias;
        event.value = token_text(raw.alias.anchor);
        event.mark = token_mark(raw.alias.anchor, &offset);
        // The token is the name; the alias starts at the "*" before it.
        event.mark.column = std::max<std::size_t>(event.mark.column - 1, 1);
        break;
    default:
        break;
    }
    return event;
}

} // namespace

YamlEventReader::YamlEventReader(std::string_view text) : parser_(std::make_unique<Parser>()) {
    if (auto rewritten = text_for_parser(text)) {
        parser_->rewritten_text = std::move(*rewritten);
        text = parser_->rewritten_text;
    }
    parser_->text = text;
    fy_diag_cfg diag_config{};
    fy_diag_cfg_default(&diag_config);
    diag_config.fp = nullptr;
    diag_config.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    parser_->diag = fy_diag_create(&diag_config);
    if (parser_->diag != nullptr) {
        fy_diag_set_collect_errors(parser_->diag, true);
    }
    fy_parse_cfg config{};
    config.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                   FYPCF_ALLOW_DUPLICATE_KEYS | FYPCF_JSON_NONE);
    config.diag = parser_->diag;
    parser_->parser = parser_->diag != nullptr ? fy_parser_create(&config) : nullptr;
    if (parser_->parser == nullptr ||
        fy_parser_set_string(parser_->parser, text.data(), text.size()) != 0) {
        parser_->failed = YamlSyntaxError{"the YAML parser could not be started", YamlMark{}};
    }
}

YamlEventReader::~YamlEventReader() = default;

std::expected<std::optional<YamlEvent>, YamlSyntaxError> YamlEventReader::next() {
    Parser& p = *parser_;
    if (p.failed) {
        return std::unexpected(*p.failed);
    }
    if (p.current != nullptr) {
        fy_parser_event_free(p.parser, p.current);
        p.current = nullptr;
    }
    if (p.ended) {
        return std::optional<YamlEvent>();
    }
    p.current = fy_parser_parse(p.parser);
    if (p.current == nullptr) {
        if (fy_parser_get_stream_error(p.parser)) {
            p.failed = p.first_error();
            return std::unexpected(*p.failed);
        }
        p.ended = true;
        return std::optional<YamlEvent>();
    }
    std::size_t offset = 0;
    YamlEvent event = translate(*p.current, offset);
    fy_event& raw = *p.current;
    switch (raw.type) {
    case FYET_DOCUMENT_START:
        p.passed({raw.document_start.document_start});
        break;
    case FYET_MAPPING_START:
    case FYET_SEQUENCE_START: {
        fy_token* start = raw.type == FYET_MAPPING_START ? raw.mapping_start.mapping_start
                                                         : raw.sequence_start.sequence_start;
        const fy_mark* start_mark = start != nullptr ? fy_token_start_mark(start) : nullptr;
        p.block_indents.push_back(start_mark != nullptr ? start_mark->column : 0);
        p.passed(
            {start,
             raw.type == FYET_MAPPING_START ? raw.mapping_start.anchor : raw.sequence_start.anchor,
             raw.type == FYET_MAPPING_START ? raw.mapping_start.tag : raw.sequence_start.tag});
        break;
    }
    case FYET_MAPPING_END:
    case FYET_SEQUENCE_END:
        if (!p.block_indents.empty()) {
            p.block_indents.pop_back();
        }
        break;
    case FYET_SCALAR: {
        p.passed({raw.scalar.anchor, raw.scalar.tag});
        auto value = p.scalar_value(event.style, p.in_text(event.mark));
        if (!value) {
            p.failed = std::move(value.error());
            return std::unexpected(*p.failed);
        }
        event.value = *value;
        p.passed({raw.scalar.value});
        break;
    }
    case FYET_ALIAS:
        p.passed({raw.alias.anchor});
        break;
    default:
        break;
    }
    if (offset >= p.text.size()) {
        event.mark = p.in_text(event.mark);
    }
    if (event.kind == YamlEventKind::stream_end) {
        p.ended = true;
    }
    return event;
}

} // namespace tallyrig
