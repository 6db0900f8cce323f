// A command ready to start: the program to execute, its arguments, its
// working directory and the changes to the inherited environment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallyrig {

struct PreparedCommand {
    // The file to execute: absolute, joined onto `dir`, or a bare name that
    // is looked up in PATH (`search_path`).
    std::string program;
    bool search_path = false;
    std::vector<std::string> arguments; // the whole argv, argv[0] as the file wrote it
    std::filesystem::path dir;
    // Variables to set (a value) or remove (no value) in the inherited environment.
    std::map<std::string, std::optional<std::string>> environment_changes;

    void set_environment(const std::string& name, const std::string& value) {
        environment_changes[name] = value;
    }
    void remove_environment(const std::string& name) { environment_changes[name] = std::nullopt; }
};

// Resolves the program of `command` (never empty) against `dir`: "/x" as it
// is, a bare name through PATH, anything with two or more components such as
// "./run.sh" or "scripts/run" relative to `dir`, never to the tool's own
// current directory.
PreparedCommand prepare_command(const std::filesystem::path& dir,
                                std::span<const std::string> command);

} // namespace tallyrig
