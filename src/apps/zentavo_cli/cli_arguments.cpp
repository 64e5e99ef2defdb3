#include "cli_arguments.h"

#include <CLI/CLI.hpp>

#include "config/constants.h"

namespace zentavo::cli {

namespace {
constexpr const char* PROGRAM = "zentavo-cli";

std::string version_text() { return std::string(config::APP_NAME) + " v" + config::APP_VERSION; }
}  // namespace

std::string usage_line() { return std::string("usage: ") + PROGRAM + " [-h] [-s] [-d N] [-v] project"; }

std::string help_text() {
    std::string text = usage_line() + "\n\n";
    text += std::string(config::APP_NAME) + " - Command Line Interface\n\n";
    text += "positional arguments:\n";
    text += "  project         Path to a .ztvo project file\n\n";
    text += "options:\n";
    text += "  -h, --help      show this help message and exit\n";
    text += "  -s, --silent    Silent mode - suppress status output (useful for scripts)\n";
    text += "  -d N, --deck N  Select deck N for solo mode playback\n";
    text += "  -v, --version   show program's version number and exit\n";
    text += "\nExamples:\n";
    text += "  zentavo-cli project.ztvo              Start playback with status display\n";
    text += "  zentavo-cli -s project.ztvo           Start playback in silent mode\n";
    text += "  zentavo-cli -d 3 project.ztvo         Play only deck 3 (solo mode)\n";
    text += "  zentavo-cli -d 2 -s project.ztvo      Play deck 2 silently\n";
    text += "\nThe CLI loads a .ztvo project file and starts playback immediately.\n";
    text += "Press Ctrl+C to stop playback.\n";
    return text;
}

ParseOutcome parse_arguments(const std::vector<std::string>& args) {
    ParseOutcome outcome;
    CLI::App app(std::string(config::APP_NAME) + " - Command Line Interface", PROGRAM);
    app.set_help_flag("-h,--help");
    app.set_version_flag("-v,--version", version_text());
    CliArguments parsed;
    std::string deck_text;
    app.add_option("project", parsed.project)->required();
    app.add_flag("-s,--silent", parsed.silent)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A repeated option is no error: the last value wins.
    app.add_option("-d,--deck", deck_text)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them back to front
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        outcome.out_text = help_text();
        return outcome;
    } catch (const CLI::CallForVersion&) {
        outcome.out_text = version_text() + "\n";
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.exit_status = 2;
        outcome.err_text = usage_line() + "\n" + PROGRAM + ": error: " + e.what() + "\n";
        return outcome;
    }
    if (app.count("--deck") > 0) {
        std::size_t used = 0;
        long long value = 0;
        bool ok = !deck_text.empty();
        try {
            value = std::stoll(deck_text, &used);
        } catch (...) {
            ok = false;
        }
        if (!ok || used != deck_text.size()) {
            outcome.exit_status = 2;
            outcome.err_text = usage_line() + "\n" + PROGRAM + ": error: argument -d/--deck: invalid int value: '" +
                               deck_text + "'\n";
            return outcome;
        }
        parsed.deck = value;
    }
    outcome.arguments = parsed;
    return outcome;
}

}  // namespace zentavo::cli
