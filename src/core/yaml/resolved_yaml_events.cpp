// Anchors are bound where their node starts, as YAML says, but a node can be
// replayed only once it is complete: an alias inside the node it names would
// stand for an endless value. An alias met inside an anchored node is kept
// as the alias it is, bound to the node it names at that point, so a later
// anchor of the same name cannot change what an earlier node held.
#include "core/yaml/resolved_yaml_events.hpp"

namespace tallyrig {
namespace {

// An alias only names a node, so it starts no kept node even if it carries an anchor.
bool starts_node(YamlEventKind kind) {
    return kind == YamlEventKind::scalar || kind == YamlEventKind::mapping_start ||
           kind == YamlEventKind::sequence_start;
}

// A scalar or an alias is a whole node in one event, so each both starts and ends one.
bool ends_node(YamlEventKind kind) {
    return kind == YamlEventKind::scalar || kind == YamlEventKind::alias ||
           kind == YamlEventKind::mapping_end || kind == YamlEventKind::sequence_end;
}

std::unexpected<YamlSyntaxError> alias_error(std::string description, const YamlEvent& alias) {
    return std::unexpected(YamlSyntaxError{std::move(description), alias.mark});
}

} // namespace

// replays_ is a stack: an alias met while replaying pushes its target, and popping an exhausted
// entry resumes the replay beneath it, or the text.
std::expected<std::optional<YamlEvent>, YamlSyntaxError> ResolvedYamlEvents::next() {
    while (!replays_.empty()) {
        Replay& replay = replays_.back();
        if (replay.next == replay.end) {
            replays_.pop_back();
            continue;
        }
        const KeptEvent& kept = kept_[replay.next++];
        if (kept.event.kind == YamlEventKind::alias) {
            replays_.push_back(
                Replay{nodes_[kept.alias_target].begin, nodes_[kept.alias_target].end});
            continue;
        }
        // Each replayed node start counts, together with its value's bytes. The totals are never
        // reset, so the cap covers the whole text across documents.
        if (starts_node(kept.event.kind)) {
            ++replayed_;
            replayed_bytes_ += kept.value.size();
            if (replayed_ > max_alias_expansion || replayed_bytes_ > max_alias_expansion_bytes) {
                return std::unexpected(YamlSyntaxError{
                    "aliases stand for more than " + std::to_string(max_alias_expansion) +
                        " values or " +
                        std::to_string(max_alias_expansion_bytes / (std::size_t{1024} * 1024)) +
                        " MiB of text in all, the most a budgets file may expand to",
                    alias_mark_});
            }
        }
        // Views are pointed at the kept copies, which outlive the text's event. The anchor is
        // cleared so a replay never declares it again.
        YamlEvent event = kept.event;
        event.value = kept.value;
        event.tag = kept.tag;
        event.anchor = {};
        return event;
    }
    return next_from_text();
}

std::expected<std::optional<YamlEvent>, YamlSyntaxError> ResolvedYamlEvents::next_from_text() {
    auto read = events_.next();
    if (!read || !read->has_value()) {
        return read;
    }
    const YamlEvent& event = **read;
    // Anchor names reset at each document start, so an alias cannot reach a node in an earlier
    // document.
    if (event.kind == YamlEventKind::document_start) {
        anchors_.clear();
    }
    if (event.kind == YamlEventKind::alias) {
        const auto anchor = anchors_.find(event.value);
        if (anchor == anchors_.end()) {
            return alias_error("alias *" + std::string(event.value) + " names no anchor before it",
                               event);
        }
        if (!nodes_[anchor->second].complete) {
            return alias_error(
                "alias *" + std::string(event.value) + " stands inside the node it names", event);
        }
        // Kept before the replay starts, so an enclosing anchored node holds the alias itself,
        // bound now to this target.
        keep(event);
        alias_mark_ = event.mark;
        replays_.push_back(Replay{nodes_[anchor->second].begin, nodes_[anchor->second].end});
        return next();
    }
    keep(event);
    return read;
}

void ResolvedYamlEvents::keep(const YamlEvent& event) {
    // A later anchor of the same name rebinds only aliases that come after it. A node whose end
    // still equals its begin has no events kept yet.
    if (starts_node(event.kind) && !event.anchor.empty()) {
        nodes_.push_back(KeptNode{kept_.size(), kept_.size(), false});
        anchors_.insert_or_assign(std::string(event.anchor), nodes_.size() - 1);
        open_.emplace_back(nodes_.size() - 1, depth_);
    }
    // Events are kept only while an anchored node is open; a nested anchored node is a subrange of
    // its parent's events.
    if (!open_.empty()) {
        // kept_ is a deque, so growing it never moves the strings that earlier views point into.
        KeptEvent& kept = kept_.emplace_back();
        kept.event = event;
        kept.value = event.value;
        kept.tag = event.tag;
        if (event.kind == YamlEventKind::alias) {
            // This lookup succeeds because next_from_text checked the alias's anchor before
            // calling keep.
            kept.alias_target = anchors_.find(event.value)->second;
        }
    }
    if (event.kind == YamlEventKind::mapping_start || event.kind == YamlEventKind::sequence_start) {
        ++depth_;
    } else if (event.kind == YamlEventKind::mapping_end ||
               event.kind == YamlEventKind::sequence_end) {
        --depth_;
    }
    // A node closes when an ending event brings depth back to where it started. For example, a
    // mapping opened at depth 1 raises depth to 2, and its mapping_end brings it back to 1, which
    // closes it.
    if (ends_node(event.kind) && !open_.empty() && open_.back().second == depth_) {
        KeptNode& node = nodes_[open_.back().first];
        node.end = kept_.size();
        node.complete = true;
        open_.pop_back();
    }
}

} // namespace tallyrig
