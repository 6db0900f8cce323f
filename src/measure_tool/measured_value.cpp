// Each form of tallyrig-measure: sizes of files, a printed count, a command's
// CPU time or peak resident set; then the value handed on, as a result file
// tallyrig reads (value, detail) or as a number on standard output.
#include "measure_tool/measured_value.hpp"

#include "cli/report_output.hpp"
#include "core/util/double_text.hpp"
#include "core/util/json_text.hpp"
#include "core/util/text.hpp"
#include "measure_tool/file_sizes.hpp"
#include "measure_tool/measured_command.hpp"
#include "measure_tool/printed_count.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tallyrig {
namespace {

// A detail is a line in a report: past this many characters it is cut.
constexpr std::size_t detail_most = 300;

// Three decimals and a unit, for example 1.23456 gives "1.235 s". snprintf cuts its output to the
// 32-byte buffer rather than writing past it.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// A detail over 300 bytes is cut to 300 and given an ellipsis. lossy_utf8 runs after the cut,
// because resize can split a multi-byte character.
std::string cut_detail(std::string detail) {
    if (detail.size() > detail_most) {
        detail.resize(detail_most);
        detail = lossy_utf8(detail) + "…";
    }
    return detail;
}

// Sums the bytes of every named path and lists each in the detail. For example, a of 10 bytes and
// b of 20 bytes give 30 and "a 10 bytes, b 20 bytes"; gzip-size then appends " after gzip -9". A
// failing path ends the measure with its message and no stop signal.
std::expected<MeasuredValue, MeasureFailure> sizes(const MeasureRequest& request) {
    const SizeKind kind =
        request.form == MeasureForm::gzip_size ? SizeKind::gzipped : SizeKind::stored;
    const auto measured = measure_sizes(request.paths, kind);
    if (!measured) {
        return std::unexpected(MeasureFailure{measured.error()});
    }
    std::uint64_t total = 0;
    std::string detail;
    for (const PathSize& path : *measured) {
        total += path.bytes;
        detail += (detail.empty() ? "" : ", ") + lossy_utf8(path.path) + " " +
                  std::to_string(path.bytes) + " bytes";
    }
    if (kind == SizeKind::gzipped) {
        detail += " after gzip -9";
    }
    return MeasuredValue{total, cut_detail(std::move(detail))};
}

// Only count gathers standard output, capped at 4 KiB for a number or 64 MiB for --lines. cpu-time
// and max-rss pass no cap, so run_measured_command copies the command's output to standard error
// instead.
std::expected<MeasuredValue, MeasureFailure> command_measure(const MeasureRequest& request) {
    const std::string& program = request.command.front();
    std::optional<std::size_t> gather_cap;
    if (request.form == MeasureForm::count) {
        gather_cap = request.lines ? max_lines_output_bytes : max_number_output_bytes;
    }
    const auto run = run_measured_command(request.command, gather_cap);
    if (!run) {
        // The stop signal is carried on so that main can report the message and then end by that
        // same signal.
        return std::unexpected(MeasureFailure{run.error().message, run.error().stop_signal});
    }
    // ran starts with the program name and a space. The count details drop them with
    // substr(program.size() + 1), giving "prog printed 3 lines; exited with status 0 after 0.012
    // s".
    const std::string ran =
        program + " exited with status 0 after " + seconds_text(run->elapsed_seconds);
    switch (request.form) {
    case MeasureForm::count:
        if (request.lines) {
            // A line count stays an exact uint64_t, while a printed number is held as a double.
            const std::uint64_t lines = printed_lines(run->output);
            return MeasuredValue{lines, cut_detail(program + " printed " + std::to_string(lines) +
                                                   " lines; " + ran.substr(program.size() + 1))};
        } else {
            const auto number = printed_number(run->output, program);
            if (!number) {
                return std::unexpected(MeasureFailure{number.error()});
            }
            return MeasuredValue{*number,
                                 cut_detail(program + " printed " + display_double(*number) + "; " +
                                            ran.substr(program.size() + 1))};
        }
    case MeasureForm::cpu_time:
        // User and system microseconds are added as integers before the one division. For example,
        // 1500000 + 250000 gives 1.75 seconds.
        return MeasuredValue{
            static_cast<double>(run->user_microseconds + run->system_microseconds) / 1e6,
            cut_detail(
                ran + "; user " + seconds_text(static_cast<double>(run->user_microseconds) / 1e6) +
                ", system " + seconds_text(static_cast<double>(run->system_microseconds) / 1e6))};
    // Here default is max-rss, because take_measure sends only count, cpu-time and max-rss to this
    // function.
    default:
        return MeasuredValue{run->max_rss_bytes,
                             cut_detail(ran + "; largest peak resident set " +
                                        std::to_string(run->max_rss_bytes) + " bytes")};
    }
}

// The standard-output form: a count in plain decimal, a double in its display form.
std::string value_text(const MeasuredValue& measured) {
    if (const auto* count = std::get_if<std::uint64_t>(&measured.value)) {
        return std::to_string(*count);
    }
    return display_double(std::get<double>(measured.value));
}

} // namespace

std::expected<MeasuredValue, MeasureFailure> take_measure(const MeasureRequest& request) {
    if (request.form == MeasureForm::size || request.form == MeasureForm::gzip_size) {
        return sizes(request);
    }
    return command_measure(request);
}

std::expected<void, std::string> deliver_measure(const MeasuredValue& measured) {
    // An unset TALLYRIG_RESULT prints the value alone on stdout. A set but empty one is refused
    // rather than quietly falling back to stdout.
    const char* result_path = std::getenv("TALLYRIG_RESULT");
    if (result_path == nullptr) {
        if (auto written = write_fully(STDOUT_FILENO, value_text(measured) + "\n"); !written) {
            return std::unexpected("cannot write the value to stdout: " +
                                   os_error_text(written.error().error_number));
        }
        return {};
    }
    if (*result_path == '\0') {
        return std::unexpected(std::string("TALLYRIG_RESULT is set but empty; unset it to have "
                                           "the value printed on stdout"));
    }
    // The variant's alternative decides the JSON number, so a count is written as an integer and a
    // double goes through the double constructor.
    JsonValue value = std::holds_alternative<std::uint64_t>(measured.value)
                          ? JsonValue(std::get<std::uint64_t>(measured.value))
                          : JsonValue(std::get<double>(measured.value));
    const JsonValue document = JsonObject{{"value", std::move(value)}, {"detail", measured.detail}};
    // The file is created with mode 0600, or truncated if it exists, so no older result stays
    // behind. O_CLOEXEC keeps the descriptor out of any process started later.
    const int fd = ::open(result_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected("cannot open the result file TALLYRIG_RESULT names (" +
                               lossy_utf8(result_path) + "): " + os_error_text(errno));
    }
    auto written = write_fully(fd, render_json_text(document) + "\n");
    // close runs even after a failed write, so the descriptor is never left open. The write's own
    // error is reported first; errno from close is reported only when the write succeeded.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        return std::unexpected(
            "cannot write the result file TALLYRIG_RESULT names (" + lossy_utf8(result_path) +
            "): " + os_error_text(written ? errno : written.error().error_number));
    }
    return {};
}

} // namespace tallyrig
