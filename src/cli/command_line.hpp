// The command grammar: what a successful parse yields, and the help, version
// or usage text a stopped parse carries with its stream and exit status.
#pragma once

#include "core/load/select_args.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tallyrig {

enum class OutputFormat { text, json };

struct Files {
    std::vector<std::filesystem::path> paths; // as given, any bytes
    bool recursive = false;

    bool operator==(const Files&) const = default;
};

struct SelectedFiles {
    Files files;
    SelectArgs select_args;

    bool operator==(const SelectedFiles&) const = default;
};

struct CheckCommand {
    SelectedFiles selected;
    unsigned confirm_runs = 0; // --confirm: re-runs of a budget that comes out over
    bool operator==(const CheckCommand&) const = default;
};
struct ValidateCommand {
    Files files;
    bool operator==(const ValidateCommand&) const = default;
};
struct ListCommand {
    SelectedFiles selected;
    bool operator==(const ListCommand&) const = default;
};
struct SchemaCommand {
    bool operator==(const SchemaCommand&) const = default;
};

using CliCommand = std::variant<CheckCommand, ValidateCommand, ListCommand, SchemaCommand>;

struct Cli {
    CliCommand subcommand;
    OutputFormat output = OutputFormat::text;
    bool json = false;

    // JSON when either option asks for it.
    OutputFormat effective_format() const {
        return json || output == OutputFormat::json ? OutputFormat::json : OutputFormat::text;
    }
};

enum class OutputStream { stdout_stream, stderr_stream };

// Why a parse stopped: help or the version was asked for, no arguments were
// given (the short help goes to standard error), or the words are not a
// command line of the tool.
enum class CliStopKind { help, version, help_for_no_arguments, usage_error };

// A parse that ended without a command to run: the full text to print, where
// it goes, and why it stopped.
struct CliStop {
    std::string text;
    OutputStream stream = OutputStream::stderr_stream;
    CliStopKind kind = CliStopKind::usage_error;
};

// `arguments` is the whole argument vector; its first element is the program path.
std::expected<Cli, CliStop> parse_command_line(std::span<const std::string> arguments);

} // namespace tallyrig
