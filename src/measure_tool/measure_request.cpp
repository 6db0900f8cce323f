// Reads the few words of tallyrig-measure: a form, then paths, or options,
// "--" and a command taken word for word. The command must follow "--", so
// that none of its words is ever read as an option of this tool.
#include "measure_tool/measure_request.hpp"

#include "core/util/text.hpp"

#include <array>
#include <utility>

namespace tallyrig {
namespace {

struct FormName {
    std::string_view name;
    MeasureForm form;
};

constexpr std::array<FormName, 5> form_names = {{{"size", MeasureForm::size},
                                                 {"gzip-size", MeasureForm::gzip_size},
                                                 {"count", MeasureForm::count},
                                                 {"cpu-time", MeasureForm::cpu_time},
                                                 {"max-rss", MeasureForm::max_rss}}};

// Printed both before the help text and inside every usage error, so a change here shows in both
// places.
constexpr std::string_view usage_text = "Usage: tallyrig-measure size PATH...\n"
                                        "       tallyrig-measure gzip-size PATH...\n"
                                        "       tallyrig-measure count [--lines] -- COMMAND...\n"
                                        "       tallyrig-measure cpu-time -- COMMAND...\n"
                                        "       tallyrig-measure max-rss -- COMMAND...\n";

constexpr std::string_view help_text =
    "Measure a value for a reported budget of tallyrig.\n"
    "\n"
    "  size PATH...                   bytes of the files; a directory counts every regular\n"
    "                                 file under it (symbolic links inside it are not followed)\n"
    "  gzip-size PATH...              the same files' sizes after gzip at level 9, summed\n"
    "  count [--lines] -- COMMAND...  the one number COMMAND prints on stdout; with --lines,\n"
    "                                 how many lines it prints\n"
    "  cpu-time -- COMMAND...         user + system seconds of COMMAND and of every process\n"
    "                                 it started\n"
    "  max-rss -- COMMAND...          the largest peak resident set, in bytes, of COMMAND or\n"
    "                                 of any process it started\n"
    "\n"
    "COMMAND runs without a shell. When TALLYRIG_RESULT is set (inside tallyrig check), the\n"
    "value and a detail are written there as JSON; otherwise the value is printed alone on\n"
    "stdout.\n"
    "\n"
    "Exit status: 0 when the value was measured; 3 when it could not be (a missing path, a\n"
    "command that fails, output that is not one number); 2 when the invocation is invalid.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// Builds the standard-error text of a usage error: the tool's name, then the message passed
// through lossy_utf8 because it may quote an argument, then the usage lines and a pointer to
// --help.
MeasureStop usage_error(const std::string& message) {
    return MeasureStop{std::string(measure_tool_name) + ": " + lossy_utf8(message) + "\n" +
                           std::string(usage_text) + "next: run `" +
                           std::string(measure_tool_name) + " --help` to see what it accepts\n",
                       MeasureStopKind::usage_error};
}

// The words after a command form's name: "--lines" for count, then "--",
// then the command.
std::expected<MeasureRequest, MeasureStop> command_request(MeasureRequest request,
                                                           std::span<const std::string> words,
                                                           std::string_view form_name) {
    // Scans up to the first "--". Before it, only one "--lines" is accepted, and only for count; a
    // second "--lines", or "--lines" given to cpu-time, falls through to the error below.
    std::size_t next = 0;
    for (; next < words.size() && words[next] != "--"; ++next) {
        if (request.form == MeasureForm::count && words[next] == "--lines" && !request.lines) {
            request.lines = true;
            continue;
        }
        return std::unexpected(usage_error("unexpected argument '" + words[next] + "' for " +
                                           std::string(form_name) +
                                           "; the command goes after '--'"));
    }
    // Both a missing "--" and a "--" that is the last word leave no command. For example, the
    // words {"--lines", "--"} stop with next at 1, and next + 1 equals the size of 2, so this
    // refuses them.
    if (next == words.size() || next + 1 == words.size()) {
        return std::unexpected(usage_error(std::string(form_name) + " needs a command after '--'"));
    }
    // Everything after the first "--" is the command word for word, including any later "--" or
    // "--lines". For {"--", "ls", "--lines"} the command is {"ls", "--lines"}.
    request.command.assign(words.begin() + static_cast<std::ptrdiff_t>(next) + 1, words.end());
    // front() has an element here because the check above leaves at least one word after "--". An
    // empty program word is refused here rather than handed on to run.
    if (request.command.front().empty()) {
        return std::unexpected(usage_error("the command's program is empty"));
    }
    return request;
}

} // namespace

std::expected<MeasureRequest, MeasureStop>
parse_measure_request(std::span<const std::string> arguments) {
    // arguments[0] is the program path, so a size of 0 or 1 means no form was named.
    if (arguments.size() <= 1) {
        return std::unexpected(usage_error("a form is needed: size, gzip-size, count, cpu-time "
                                           "or max-rss"));
    }
    const std::string& first = arguments[1];
    // Help and version are recognized only as the first word; after a form, "-h" and "-V" are
    // refused as unexpected options or arguments, or kept as a path or command word after "--".
    if (first == "-h" || first == "--help") {
        return std::unexpected(MeasureStop{std::string(usage_text) + "\n" + std::string(help_text),
                                           MeasureStopKind::help});
    }
    if (first == "-V" || first == "--version") {
        return std::unexpected(
            MeasureStop{std::string(measure_tool_name) + " " + TALLYRIG_VERSION + "\n",
                        MeasureStopKind::version});
    }
    // The loop has no break, but the five names are distinct, so at most one entry matches. The
    // match is exact, so "Size" or "size=" matches nothing.
    const FormName* named = nullptr;
    for (const FormName& candidate : form_names) {
        if (candidate.name == first) {
            named = &candidate;
        }
    }
    if (named == nullptr) {
        return std::unexpected(usage_error("unrecognized form '" + first +
                                           "'; it is one of size, gzip-size, count, cpu-time "
                                           "or max-rss"));
    }
    MeasureRequest request;
    request.form = named->form;
    const auto words = arguments.subspan(2);
    // count, cpu-time and max-rss take a command and are read by command_request; size and
    // gzip-size fall through to reading paths.
    if (named->form != MeasureForm::size && named->form != MeasureForm::gzip_size) {
        return command_request(std::move(request), words, named->name);
    }
    // Before the first "--", a word starting with '-' is refused, except "-" alone, which is kept
    // as a path. After it, every non-empty word is a path, even another "--": "size a -- -b --"
    // gives the paths a, -b and --.
    bool after_separator = false;
    for (const std::string& word : words) {
        if (!after_separator && word == "--") {
            after_separator = true;
        } else if (!after_separator && word.starts_with('-') && word != "-") {
            return std::unexpected(usage_error("unexpected option '" + word + "' for " +
                                               std::string(named->name) +
                                               "; a path starting with '-' goes after '--'"));
        } else if (word.empty()) {
            // An empty word is refused on either side of "--", since it names no file.
            return std::unexpected(usage_error("a path is empty"));
        } else {
            request.paths.push_back(word);
        }
    }
    // "size --" with nothing after the separator reaches here with no path and is refused.
    if (request.paths.empty()) {
        return std::unexpected(usage_error(std::string(named->name) + " needs at least one path"));
    }
    return request;
}

} // namespace tallyrig
