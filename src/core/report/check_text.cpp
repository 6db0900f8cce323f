// Check lines for a person: numbers in display form, missing values as
// "unknown", the em dash before the verdict or the error. Texts are written
// as they are: nothing is escaped or quoted.
#include "core/report/check_text.hpp"

#include "core/util/double_text.hpp"

namespace tallyrig {
namespace {

constexpr std::string_view em_dash = " \u2014 ";
constexpr std::string_view unknown = "unknown";

std::string outcome_text(const CheckResult& result) {
    std::string text;
    if (result.verdict != Verdict::error && result.actual && result.headroom) {
        text += "actual ";
        text += display_double(*result.actual);
        text += ' ';
        text += result.unit;
        text += ", budget ";
        text += display_double(result.threshold);
        text += ' ';
        text += result.unit;
        text += ", headroom ";
        text += display_double(*result.headroom);
        text += ' ';
        text += result.unit;
        text += " (";
        text += result.headroom_percent ? display_double(*result.headroom_percent)
                                        : std::string(unknown);
        text += "%)";
        text += em_dash;
        text += to_string(result.verdict);
        return text;
    }
    text += to_string(Verdict::error);
    text += em_dash;
    text += result.error ? *result.error : "no value was measured";
    return text;
}

std::string host_text(const Host& host) {
    std::string text = "load=";
    text += host.load1 ? display_double(*host.load1) : std::string(unknown);
    text += '/';
    text += std::to_string(host.cpus);
    text += " mem_available=";
    text += host.mem_available_mib ? std::to_string(*host.mem_available_mib) : std::string(unknown);
    text += "MiB";
    for (const auto& [name, value] : host.conditions) {
        text += ' ';
        text += name;
        text += '=';
        text += value;
    }
    return text;
}

// The lines of a detail text: split at line feeds, a carriage return just
// before a line feed dropped with it, no empty last line after a final line
// feed, and none at all for an empty text.
std::vector<std::string_view> detail_lines(std::string_view detail) {
    std::vector<std::string_view> lines;
    while (!detail.empty()) {
        const std::size_t feed = detail.find('\n');
        if (feed == std::string_view::npos) {
            lines.push_back(detail);
            break;
        }
        std::string_view line = detail.substr(0, feed);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        detail.remove_prefix(feed + 1);
    }
    return lines;
}

} // namespace

std::expected<void, WriteError> render_check_text(TextSink& out, const CheckReport& report) {
    for (const CheckResult& result : report.results) {
        std::string line = "budget ";
        line += result.id;
        line += ": ";
        line += outcome_text(result);
        line += "; host: ";
        line += host_text(result.host);
        line += '\n';
        if (auto written = out.write(line); !written) {
            return written;
        }
        if (!result.detail) {
            continue;
        }
        for (std::string_view detail_line : detail_lines(*result.detail)) {
            std::string indented = "  ";
            indented += detail_line;
            indented += '\n';
            if (auto written = out.write(indented); !written) {
                return written;
            }
        }
    }
    return {};
}

} // namespace tallyrig
