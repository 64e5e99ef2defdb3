/*
 * Parses the arguments with CLI11 but words the usage and help texts itself, and returns an
 * outcome instead of printing or exiting. Only a successful parse fills the arguments; help leaves
 * them empty with status 0, a rejected line with status 2.
 */
#include "gui/core/command_line.h"

#include <CLI/CLI.hpp>

namespace zentavo::gui {

std::string usage_line() { return std::string("usage: ") + APP_PROGRAM_NAME + " [-h] [project]"; }

std::string help_text() {
    std::string text = usage_line() + "\n\n";
    text += std::string(APP_DESCRIPTION) + "\n\n";
    text += "positional arguments:\n";
    text += std::string("  project     ") + PROJECT_ARGUMENT_HELP + "\n\n";
    text += "options:\n";
    text += "  -h, --help  show this help message and exit\n";
    return text;
}

AppParseOutcome parse_arguments(const std::vector<std::string>& args) {
    AppParseOutcome outcome;
    CLI::App app(APP_DESCRIPTION, APP_PROGRAM_NAME);
    app.set_help_flag("-h,--help");
    std::string project;
    app.add_option("project", project);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them back to front
    // CallForHelp derives from ParseError, so its handler has to come first; otherwise -h would
    // end as an error with status 2.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        outcome.out_text = help_text();
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.exit_status = 2;
        outcome.err_text = usage_line() + "\n" + APP_PROGRAM_NAME + ": error: " + e.what() + "\n";
        return outcome;
    }
    AppArguments parsed;
    // An absent argument leaves the project unset instead of making it an empty path.
    if (app.count("project") > 0) parsed.project = project;
    outcome.arguments = parsed;
    return outcome;
}

}  // namespace zentavo::gui
