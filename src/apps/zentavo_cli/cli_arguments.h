// The command line of zentavo-cli: the project path, --silent and --deck N, plus help and version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentavo::cli {

struct CliArguments {
    std::string project;
    bool silent = false;
    std::optional<long long> deck;
};

struct ParseOutcome {
    std::optional<CliArguments> arguments;  ///< set when the program should run
    int exit_status = 0;                    ///< when not running: 0 for help and version, 2 for usage errors
    std::string out_text;                   ///< what goes to standard output (help, version)
    std::string err_text;                   ///< what goes to standard error (usage and error)
};

/// The help text, as printed by -h/--help.
std::string help_text();
std::string usage_line();

/// Parses the arguments after the program name.
ParseOutcome parse_arguments(const std::vector<std::string>& args);

}  // namespace zentavo::cli
