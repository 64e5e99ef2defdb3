// The windowed program's command line: one optional project file and the standard help option.
// Threads: main thread, before the toolkit starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentavo::gui {

inline constexpr const char* APP_PROGRAM_NAME = "zentavo";
inline constexpr const char* APP_DESCRIPTION = "Zentavo Audio Player - Accessible cross-platform audio player";
inline constexpr const char* PROJECT_ARGUMENT_HELP = "Path to a .ztvo project file to open on startup";

struct AppArguments {
    std::optional<std::string> project;
};

/// What parsing decided: the arguments to run with, or the exit status (0 for help, 2 for a
/// rejected command line) with the texts to print on standard output and standard error.
struct AppParseOutcome {
    std::optional<AppArguments> arguments;
    int exit_status = 0;
    std::string out_text;
    std::string err_text;
};

/// "usage: zentavo [-h] [project]".
std::string usage_line();
/// The usage line, the description and the help of the argument and the help option.
std::string help_text();

/// Parses the arguments after the program name.
AppParseOutcome parse_arguments(const std::vector<std::string>& args);

}  // namespace zentavo::gui
