// The driver owns the parsed command line, the loaded set and the report for
// one run. Standard output carries only the report, through one line-buffered
// handle; everything else goes to standard error, where the notices of
// selection_notices go as soon as the files are loaded and selected. A load error ends the run
// with status 2 before anything is measured; a report that cannot be written
// ends it with status 3 and the cannot-write message; a check stopped by
// SIGINT, SIGTERM or SIGHUP ends by that signal, with no report.
#include "cli/driver.hpp"

#include "cli/command_line.hpp"
#include "cli/exit_status.hpp"
#include "cli/report_output.hpp"
#include "cli/selection_notices.hpp"
#include "core/load/loaded_file.hpp"
#include "core/load/selection.hpp"
#include "core/measure/check_run.hpp"
#include "core/process/stop_signals.hpp"
#include "core/report/check_text.hpp"
#include "core/report/list_report.hpp"
#include "core/report/list_text.hpp"
#include "core/report/report_json.hpp"
#include "core/schema/schema_bundle.hpp"
#include "core/terminal/standard_error.hpp"
#include "core/util/json_text.hpp"
#include "core/util/text.hpp"

#include <csignal>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>

namespace tallyrig {
namespace {

void print_error_line(const std::string& text) {
    // Nothing useful can be done when stderr itself cannot be written.
    write_standard_error("tallyrig: " + text + "\n");
}

int report_written(std::expected<void, WriteError> written, int status) {
    if (!written) {
        print_error_line("cannot write the report: " + os_error_text(written.error().error_number) +
                         "; re-run with stdout writable, for example redirected to a file");
        return exit_status::failed;
    }
    return status;
}

void print_notices(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        print_error_line(line);
    }
}

int run_validate(const ValidateCommand& command, OutputFormat format, ReportOutput& out) {
    auto loaded = load(command.files.paths, command.files.recursive);
    if (!loaded) {
        print_error_line(load_error_text(loaded.error()));
        return exit_status::invalid;
    }
    print_notices(near_miss_notices(*loaded));
    const std::vector<LoadedFile>& files = loaded->files;
    if (format == OutputFormat::json) {
        const std::vector<SelectedBudget> every_budget = select_all(files);
        return report_written(write_json_document(out, build_list_report(every_budget)),
                              exit_status::success);
    }
    const std::size_t budgets = std::accumulate(
        files.begin(), files.end(), std::size_t{0},
        [](std::size_t sum, const LoadedFile& f) { return sum + f.file.budgets.size(); });
    auto written = out.write("valid: " + std::to_string(budgets) + " budget(s) in " +
                             std::to_string(files.size()) + " file(s)\n");
    return report_written(written, exit_status::success);
}

// Loads the files and selects from them, then hands the selection to `use`;
// a load or selection error ends the run with status 2 before anything runs.
// The notices come first: a near miss may be why an id is unknown.
template <typename UseSelection>
int with_selection(const SelectedFiles& selected, UseSelection use) {
    auto loaded = load(selected.files.paths, selected.files.recursive);
    if (!loaded) {
        print_error_line(load_error_text(loaded.error()));
        return exit_status::invalid;
    }
    print_notices(near_miss_notices(*loaded));
    auto selection = select(loaded->files, selected.select_args);
    if (!selection) {
        print_error_line(load_error_text(selection.error()));
        return exit_status::invalid;
    }
    print_notices(selection_notices(selected.select_args,
                                    describe_selection(loaded->files, selected.select_args)));
    return use(std::span<const SelectedBudget>(*selection));
}

int run_list(const ListCommand& command, OutputFormat format, ReportOutput& out) {
    return with_selection(command.selected, [&](std::span<const SelectedBudget> selection) {
        const ListReport report = build_list_report(selection);
        auto written = format == OutputFormat::json ? write_json_document(out, report)
                                                    : render_list_text(out, report);
        return report_written(written, exit_status::success);
    });
}

// The bundle is the same whatever the format option says: always JSON.
int run_schema(ReportOutput& out) {
    return report_written(write_json_document(out, build_schema_bundle()), exit_status::success);
}

// Nothing reaches standard output until every selected budget is measured.
// A run that a stop signal ended writes no report and ends by that signal.
int run_check_command(const CheckCommand& command, OutputFormat format, ReportOutput& out) {
    return with_selection(command.selected, [&](std::span<const SelectedBudget> selection) {
        const auto report = run_check(selection, command.confirm_runs);
        if (!report) {
            const int signal = report.error().signal;
            print_error_line(std::string("check stopped by ") + stop_signal_name(signal) +
                             " before every budget was measured; no report was written");
            end_by_signal(signal);
        }
        auto written = format == OutputFormat::json ? write_json_document(out, *report)
                                                    : render_check_text(out, *report);
        return report_written(written, check_exit_status(*report));
    });
}

} // namespace

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

int run_tool(std::span<const std::string> arguments) {
    auto cli = parse_command_line(arguments);
    if (!cli) {
        // Help and the version are the output asked for; a usage error is
        // one more message on standard error, written as every other is.
        if (cli.error().stream == OutputStream::stdout_stream) {
            (void)write_fully(STDOUT_FILENO, cli.error().text);
        } else {
            write_standard_error(cli.error().text);
        }
        return stop_exit_status(cli.error().kind);
    }

    ReportOutput out(STDOUT_FILENO);
    const OutputFormat format = cli->effective_format();
    int status = exit_status::success;
    if (const auto* validate = std::get_if<ValidateCommand>(&cli->subcommand)) {
        status = run_validate(*validate, format, out);
    } else if (const auto* check = std::get_if<CheckCommand>(&cli->subcommand)) {
        status = run_check_command(*check, format, out);
    } else if (const auto* list = std::get_if<ListCommand>(&cli->subcommand)) {
        status = run_list(*list, format, out);
    } else {
        status = run_schema(out);
    }
    if (auto flushed = out.flush(); !flushed && status != exit_status::failed) {
        status = report_written(flushed, status);
    }
    return status;
}

} // namespace tallyrig
