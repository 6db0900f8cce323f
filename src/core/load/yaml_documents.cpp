// Builds yaml-cpp nodes from the parser's events in one pass over the text,
// every document in order as LoadAll gives them, and refuses a text whose
// next document starts where the previous one did, so a parser that has
// stopped moving cannot loop.
// Scanning is most of what reading a budgets file costs, so the text is
// scanned once: the builder is ours because yaml-cpp's own is not public.
#include "core/load/yaml_documents.hpp"

#include <map>
#include <optional>
#include <sstream>
#include <yaml-cpp/eventhandler.h>

namespace tallyrig {
namespace {

// One open collection: a sequence, or a mapping with the key read so far.
struct OpenCollection {
    YAML::Node node;
    std::optional<YAML::Node> key;
};

// Turns one document's events into a node tree. Aliases share the anchored
// node, as yaml-cpp's own builder does, so an alias bomb stays small.
class DocumentBuilder : public YAML::EventHandler {
  public:
    std::optional<YAML::Mark> start;
    std::optional<YAML::Node> root;

    void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
        add(YAML::Node(YAML::NodeType::Null), anchor);
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        const auto found = anchored_.find(anchor);
        add(found != anchored_.end() ? found->second : YAML::Node(YAML::NodeType::Null), 0);
    }
    void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        YAML::Node node(value);
        node.SetTag(tag);
        add(node, anchor);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override {
        open(YAML::NodeType::Sequence, tag, anchor, style);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override {
        open(YAML::NodeType::Map, tag, anchor, style);
    }
    void OnMapEnd() override { close(); }

  private:
    void remember(const YAML::Node& node, YAML::anchor_t anchor) {
        if (anchor != 0) {
            anchored_.insert_or_assign(anchor, node);
        }
    }

    void open(YAML::NodeType::value type, const std::string& tag, YAML::anchor_t anchor,
              YAML::EmitterStyle::value style) {
        YAML::Node node(type);
        node.SetTag(tag);
        node.SetStyle(style);
        remember(node, anchor);
        open_.push_back(OpenCollection{node, std::nullopt});
    }

    void close() {
        YAML::Node node = open_.back().node;
        open_.pop_back();
        attach(node);
    }

    void add(const YAML::Node& node, YAML::anchor_t anchor) {
        remember(node, anchor);
        attach(node);
    }

    // Places a finished node into the collection around it, or makes it the
    // root. A mapping keeps repeated keys, so the reader can name them.
    void attach(const YAML::Node& node) {
        if (open_.empty()) {
            root = node;
            return;
        }
        OpenCollection& around = open_.back();
        if (around.node.IsSequence()) {
            around.node.push_back(node);
        } else if (!around.key) {
            around.key = node;
        } else {
            around.node.force_insert(*around.key, node);
            around.key.reset();
        }
    }

    std::vector<OpenCollection> open_;
    std::map<YAML::anchor_t, YAML::Node> anchored_;
};

} // namespace

std::vector<YAML::Node> load_yaml_documents(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    std::vector<YAML::Node> documents;
    std::optional<std::size_t> previous_start;
    for (;;) {
        DocumentBuilder builder;
        if (!parser.HandleNextDocument(builder)) {
            break;
        }
        if (!builder.start) {
            break;
        }
        const auto start = static_cast<std::size_t>(builder.start->pos);
        if (previous_start == start) {
            throw YAML::ParserException(*builder.start,
                                        "a \",\" outside any flow sequence or mapping");
        }
        previous_start = start;
        documents.push_back(builder.root.value_or(YAML::Node()));
    }
    return documents;
}

} // namespace tallyrig
