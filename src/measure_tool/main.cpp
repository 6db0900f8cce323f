// tallyrig-measure: the common measures of a reported budget, taken without
// a script: sizes of files, gzipped sizes, a printed count, CPU time and the
// peak resident set of a command and every process it started.
#include "cli/driver.hpp"
#include "cli/exit_status.hpp"
#include "cli/report_output.hpp"
#include "core/process/stop_signals.hpp"
#include "core/terminal/standard_error.hpp"
#include "measure_tool/measure_request.hpp"
#include "measure_tool/measured_value.hpp"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

int fail(const std::string& message, int status) {
    tallyrig::write_standard_error(std::string(tallyrig::measure_tool_name) + ": " + message +
                                   "\n");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tallyrig;
    prepare_process();
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto request = parse_measure_request(arguments);
    if (!request) {
        if (request.error().kind == MeasureStopKind::usage_error) {
            write_standard_error(request.error().text);
            return exit_status::invalid;
        }
        (void)write_fully(STDOUT_FILENO, request.error().text);
        return exit_status::success;
    }
    const auto measured = take_measure(*request);
    if (!measured) {
        if (measured.error().stop_signal != 0) {
            fail(measured.error().message, 0);
            end_by_signal(measured.error().stop_signal);
        }
        return fail(measured.error().message, exit_status::failed);
    }
    if (auto delivered = deliver_measure(*measured); !delivered) {
        return fail(delivered.error(), exit_status::failed);
    }
    return exit_status::success;
}
