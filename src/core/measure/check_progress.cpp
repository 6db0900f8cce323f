// The line is plain ASCII apart from the id, which the id pattern keeps
// ASCII too, so it fits any terminal's character set. Verdicts with no
// result yet are left out, and so is the whole tally before the first one.
#include "core/measure/check_progress.hpp"

#include "core/report/verdict.hpp"

#include <algorithm>

namespace tallyrig {

std::string progress_text(const CheckProgress& progress,
                          std::chrono::steady_clock::time_point now) {
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(
        std::max(now - progress.started, std::chrono::steady_clock::duration(0)));
    std::string text = "[" + std::to_string(progress.position) + "/" +
                       std::to_string(progress.total) + "] " + progress.id;
    if (progress.conditions) {
        text += " (conditions)";
    }
    text += " " + std::to_string(ran.count()) + "s";
    if (progress.timeout_seconds && !progress.conditions) {
        text += " (time-out " + std::to_string(*progress.timeout_seconds) + "s)";
    }
    std::string tally;
    const auto add = [&tally](std::size_t count, const std::string& what) {
        if (count > 0) {
            tally += (tally.empty() ? "" : ", ") + std::to_string(count) + " " + what;
        }
    };
    add(progress.within, std::string(to_string(Verdict::within)));
    add(progress.over, std::string(to_string(Verdict::over)));
    add(progress.errors,
        std::string(to_string(Verdict::error)) + (progress.errors == 1 ? "" : "s"));
    if (!tally.empty()) {
        text += " | " + tally;
    }
    return text;
}

} // namespace tallyrig
