// The events of a YAML text with every alias replaced by the events of the
// node it names, so a reader sees each value in full wherever it is used.
// Only anchored nodes are kept, once each, and an alias replays them: the
// cost of an alias is the size of what it names, never a copy of the
// document, and the total replayed is capped so that aliases of aliases
// cannot make a small file expand without end.
#pragma once

#include "core/yaml/yaml_events.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyrig {

// Values, or bytes of text, replayed through aliases past these end the
// read: a budgets file that shares a unit or a command among thousands of
// budgets stays far below them, and the records they fill stay a few tens of
// megabytes at most.
inline constexpr std::size_t max_alias_expansion = 1'000'000;
inline constexpr std::size_t max_alias_expansion_bytes = std::size_t{16} * 1024 * 1024;

class ResolvedYamlEvents {
  public:
    explicit ResolvedYamlEvents(std::string_view text) : events_(text) {}

    // The next event, never an alias; the views stay valid until the next
    // call. An error is the parser's, or an alias that names no anchor, names
    // the node it stands in, or passes max_alias_expansion; it comes as a
    // syntax error, with the alias's place.
    std::expected<std::optional<YamlEvent>, YamlSyntaxError> next();

  private:
    // An event kept for replay, its texts owned.
    struct KeptEvent {
        YamlEvent event;
        std::string value, tag;
        std::size_t alias_target = 0; // for an alias: the kept node it names
    };
    // A kept node: its events [begin, end) in `kept_`.
    struct KeptNode {
        std::size_t begin = 0, end = 0;
        bool complete = false;
    };
    struct Replay {
        std::size_t next, end;
    };

    std::expected<std::optional<YamlEvent>, YamlSyntaxError> next_from_text();
    // Keeps `event` when it belongs to an anchored node, and follows which
    // anchored nodes are open.
    void keep(const YamlEvent& event);

    YamlEventReader events_;
    std::deque<KeptEvent> kept_;
    std::vector<KeptNode> nodes_;
    std::map<std::string, std::size_t, std::less<>> anchors_;
    // The kept nodes still open, with the depth each started at.
    std::vector<std::pair<std::size_t, std::size_t>> open_;
    std::size_t depth_ = 0;
    std::vector<Replay> replays_;
    std::size_t replayed_ = 0;
    std::size_t replayed_bytes_ = 0;
    // Where the alias being replayed stands in the text.
    YamlMark alias_mark_;
};

} // namespace tallyrig
