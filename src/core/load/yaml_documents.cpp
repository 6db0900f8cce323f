// Walks the text's documents once with an event handler that notes where each
// starts, refusing the text when one starts where the previous one did; only
// a text that walks to its end is then handed to LoadAll.
#include "core/load/yaml_documents.hpp"

#include <optional>
#include <sstream>
#include <yaml-cpp/eventhandler.h>

namespace tallyrig {
namespace {

// Keeps only the start of the document being parsed.
class DocumentStarts : public YAML::EventHandler {
  public:
    std::optional<YAML::Mark> start;

    void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

void require_progress(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts starts;
    std::optional<std::size_t> previous;
    while (parser.HandleNextDocument(starts)) {
        if (!starts.start) {
            return;
        }
        if (previous == static_cast<std::size_t>(starts.start->pos)) {
            throw YAML::ParserException(*starts.start,
                                        "a \",\" outside any flow sequence or mapping");
        }
        previous = static_cast<std::size_t>(starts.start->pos);
        starts.start.reset();
    }
}

} // namespace

std::vector<YAML::Node> load_yaml_documents(const std::string& text) {
    require_progress(text);
    return YAML::LoadAll(text);
}

} // namespace tallyrig
