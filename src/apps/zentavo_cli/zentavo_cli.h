// The headless player: loads a project into the mixer, plays every deck at once, prints a status
// table and polls until every deck has finished or a signal arrives.
// Threads: run() and cleanup() on the main thread; the hooks print from whichever thread fires them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cli_arguments.h"

namespace zentavo::audio {
class Deck;
}
namespace zentavo::session {
class Session;
}
namespace zentavo::utils {
class Logger;
}

namespace zentavo::cli {

class ZentavoCLI {
public:
    ZentavoCLI(std::string project_file, bool silent = false, std::optional<DeckNumber> deck = std::nullopt);
    ~ZentavoCLI();
    ZentavoCLI(const ZentavoCLI&) = delete;
    ZentavoCLI& operator=(const ZentavoCLI&) = delete;

    /// The whole run: checks, objects, project, playback loop, clean-up. Returns 0 or 1.
    int run();
    void cleanup();
    bool load_project();
    void print_status();
    /// Prints a status line on standard output unless silent.
    void log(const std::string& message);
    /// Logs a warning and, unless silent, prints it as "Warning: ..." on standard error.
    void warn(const std::string& message);

    /// Called from the signal handler: only sets flags.
    static void request_shutdown() noexcept;

private:
    bool build_objects();
    void install_hooks();
    bool should_keep_running() const;
    /// Prints, once per source, the error with which a deck's live source gave up.
    void report_source_errors();
    std::string source_text(const audio::Deck& deck) const;
    std::string intro_text(const audio::Deck& deck) const;

    std::string project_file_;
    bool silent_;
    std::optional<DeckNumber> initial_deck_;
    std::atomic<bool> running_{false};

    /// Settings, engine, streamer, mixer and speech manager, built by build_objects().
    std::unique_ptr<session::Session> session_;
    utils::Logger& logger_;
    bool cleaned_up_ = false;
    /// (deck id, source generation) of the source errors already printed.
    std::set<std::pair<int, std::int64_t>> reported_source_errors_;
};

/// The program: parses the command line, sets up logging and runs the player.
int main(int argc, char** argv);

}  // namespace zentavo::cli
