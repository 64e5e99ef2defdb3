/*
 * Turns the program's arguments into either a set of choices to run with or a finished text and
 * exit status. parse_arguments lets CLI11 split the options, then reads the deck value itself
 * through parse_deck_number, so a bad number gets this code's own wording. Nothing is printed
 * here: the caller writes out_text or err_text and exits when no arguments are set.
 */
#include "cli_arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <limits>

#include "config/constants.h"

namespace zentavo::cli {

namespace {
constexpr const char* PROGRAM = "zentavo-cli";

// Carries no line end; parse_arguments adds one when it becomes the output text.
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

// Walks the text with one index: blanks, then a sign, then digits, which must reach the end. "
// +007" gives value 7 and text "7", while "3 " and "3x" are refused.
std::optional<DeckNumber> parse_deck_number(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    // The increment steps past either sign, but only a minus sets the flag.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const std::size_t first_digit = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // The first test refuses a value without digits, such as "-"; the second refuses anything
    // after them.
    if (at == first_digit || at != text.size()) return std::nullopt;
    std::string digits = text.substr(first_digit);
    // "007" loses two zeros. For "000" the search finds nothing, and the cap at size minus one
    // leaves a single "0".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    DeckNumber number;
    // Minus zero is written as plain "0".
    number.text = (negative && digits != "0" ? "-" : "") + digits;
    constexpr long long limit = std::numeric_limits<long long>::max();
    long long magnitude = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        // Tests before multiplying, so the sum cannot overflow. With magnitude 922337203685477580
        // a digit 7 still fits exactly, while an 8 sets the limit and stops.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;  // beyond every deck count
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    number.value = negative ? -magnitude : magnitude;
    return number;
}

// The deck is taken as text and checked only after CLI11 has accepted the rest, so a missing
// project is reported before a bad deck number.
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
    // CLI11 reports help and version by exceptions that derive from ParseError, so their handlers
    // must stand before the general one or both would end as usage errors.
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
    // Counts the option itself, so a run without --deck leaves the deck unset and skips the number
    // check.
    if (app.count("--deck") > 0) {
        auto number = parse_deck_number(deck_text);
        if (!number) {
            outcome.exit_status = 2;
            outcome.err_text = usage_line() + "\n" + PROGRAM + ": error: argument -d/--deck: invalid int value: '" +
                               deck_text + "'\n";
            return outcome;
        }
        parsed.deck = std::move(*number);
    }
    outcome.arguments = parsed;
    return outcome;
}

}  // namespace zentavo::cli
