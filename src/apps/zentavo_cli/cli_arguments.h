// The command line of zentavo-cli: the project path, --silent and --deck N, plus help and version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentavo::cli {

/// A whole number given with --deck: any number of digits is a deck number, one beyond the range
/// of `value` stands there as its nearest end (so it lies outside every deck list) and keeps its
/// digits in `text` for the message.
struct DeckNumber {
    long long value = 0;
    std::string text;  ///< the number in decimal, without leading zeros or a "+"
};

struct CliArguments {
    std::string project;
    bool silent = false;
    std::optional<DeckNumber> deck;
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

/// Reads a --deck value: optional blanks, an optional sign, then digits only; absent otherwise.
std::optional<DeckNumber> parse_deck_number(const std::string& text);

/// Parses the arguments after the program name.
ParseOutcome parse_arguments(const std::vector<std::string>& args);

}  // namespace zentavo::cli
