/*
 * Plays one project on the console until its decks have finished or SIGINT or SIGTERM asks for the
 * end. main reads the arguments, sets up logging and runs a ZentavoCLI, whose run() builds the
 * session, loads the project, starts the mixer and then checks the decks about every half second.
 * The signal handler shares only an atomic flag and a semaphore with that loop. Session callbacks
 * report device, livestream and deck changes through the console and the log, and cleanup() shuts
 * the session down once, whichever way run() ends.
 */
#include "zentavo_cli.h"

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/streaming_settings.h"
#include "audio/sources/url_redaction.h"
#include "cli_arguments.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "config/defaults.h"
#include "config/project_manager.h"
#include "console.h"
#include "utils/logger.h"
#include "session/session.h"
#include "utils/tts/tts_manager.h"
#include "utils/plain_text.h"

namespace zentavo::cli {

namespace {

// Nothing here sets it back to false, so a request that comes before the main loop ends it in its
// first round.
std::atomic<bool> g_shutdown_requested{false};
// Posted by the signal handler (sem_post is async-signal-safe), so the main loop sleeps its
// half second in one wait and still wakes at once for a signal.
sem_t g_shutdown_semaphore;
// Starts at zero and is shared between threads of this process only. If it cannot be created,
// waiting falls back to a plain sleep.
const bool g_shutdown_semaphore_ready = [] { return sem_init(&g_shutdown_semaphore, 0, 0) == 0; }();

/// Waits up to the given time for a shutdown request.
void wait_for_shutdown_request(std::chrono::milliseconds timeout) {
    // Without the semaphore nothing cuts the sleep short, so a request is noticed only when the
    // full time has passed.
    if (!g_shutdown_semaphore_ready) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    timespec deadline{};
    // sem_timedwait takes a point in time on the realtime clock, not a duration.
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Carries whole seconds over, because tv_nsec must stay below one billion: 700000000 plus 500
    // ms is 1200000000, which becomes one more second and 200000000.
    const long long nanoseconds = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    // An unrelated signal also interrupts the wait. Retrying with the same absolute deadline keeps
    // the total time unchanged; a post or the timeout ends the loop.
    while (sem_timedwait(&g_shutdown_semaphore, &deadline) == -1 && errno == EINTR) {
        if (g_shutdown_requested.load()) return;
    }
}

// Runs in signal context, so it may do no more than the atomic store and the semaphore post: no
// logging, locking or allocation.
extern "C" void handle_shutdown_signal(int) { ZentavoCLI::request_shutdown(); }

const std::string RULE_EQUALS(50, '=');
const std::string RULE_DASHES(50, '-');

using utils::lower;

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/// A fraction shown as a whole percent, to the nearest whole number.
long percent(double fraction) { return std::lround(fraction * 100.0); }

// A mode without a label here is shown under its own name.
std::string mode_label(const std::string& mode) {
    if (mode == config::MODE_MIXER) return "Mixer";
    if (mode == config::MODE_SOLO) return "Solo";
    if (mode == config::MODE_AUTOMATIC) return "Automatic";
    if (mode == config::MODE_MULTIROOM) return "Multiroom";
    return mode;
}

// Decides which decks are listed, announced and able to keep the player open. An intro clip alone
// does not count.
bool has_source(const audio::Deck& deck) {
    const auto path = deck.file_path();
    return (path && !path->empty()) || deck.is_stream() || deck.is_soundcard_input();
}

/// The cause of a project error without a repeated "Failed to load project: " at its start.
std::string load_cause(std::string text) {
    // Repeats because the prefix may have been added at several levels: two prefixes before "bad
    // file" leave "bad file", and load_project then puts one back.
    static const std::string prefix = "Failed to load project: ";
    while (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

/// ": {why}" for a file that was refused, else nothing.
std::string why(const session::FileCheck& check) {
    // The check converts to true when there is a problem, not when the file is fine.
    return check ? ": " + session::file_problem_text(check) : std::string();
}

// Works on its own copy in upper case, so "info" matches and the caller's text keeps its spelling.
bool known_log_level(std::string level) {
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* name : {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"})
        if (level == name) return true;
    return false;
}

/// The live stream's queue when the settings lack Streaming/queue_blocks: the player queues less.
constexpr int CLI_QUEUE_BLOCKS = 64;

}  // namespace

// Only stores the choices. The session is created in run(), so the object may be destroyed without
// ever having had one.
ZentavoCLI::ZentavoCLI(std::string project_file, bool silent, std::optional<DeckNumber> deck)
    : project_file_(std::move(project_file)),
      silent_(silent),
      initial_deck_(std::move(deck)),
      logger_(utils::get_logger("cli")) {}

// Covers the case where an exception leaves run() before its own cleanup; after a normal end the
// second call does nothing.
ZentavoCLI::~ZentavoCLI() { cleanup(); }

void ZentavoCLI::request_shutdown() noexcept {
    // The flag must be set before the post: a loop woken first would find no request, have used up
    // the post and sleep again.
    g_shutdown_requested.store(true);
    sem_post(&g_shutdown_semaphore);
}

// Status lines go to the console only; callers that want a log record write it themselves.
void ZentavoCLI::log(const std::string& message) {
    if (!silent_) print_line(message);
}

// The record is written even in silent mode, which holds back only the console line.
void ZentavoCLI::warn(const std::string& message) {
    logger_.warning("{}", message);
    if (!silent_) print_error_line("Warning: " + message);
}

// Returns 1 when playback could not begin and 0 once the main loop has ended, whether by signal or
// because the decks finished.
int ZentavoCLI::run() {
    std::error_code ec;
    // With the error code a failed lookup yields false instead of throwing, so a path that cannot
    // be examined also ends as not found.
    if (!std::filesystem::exists(project_file_, ec)) {
        print_error_line("Error: Project file not found: " + project_file_);
        return 1;
    }
    // The extension is lowered first, so a file named SHOW.ZTVO passes too.
    if (lower(std::filesystem::path(project_file_).extension().string()) != config::PROJECT_FILE_EXT) {
        print_error_line("Error: Invalid file format. Expected .ztvo file.");
        return 1;
    }
    // The reason has already been printed by build_objects.
    if (!build_objects()) {
        cleanup();
        return 1;
    }
    // False stands for an error as well as for no loaded deck, so after an error this line follows
    // the cause printed by load_project.
    if (!load_project()) {
        print_error_line("Error: No decks were loaded from the project.");
        cleanup();
        return 1;
    }

    if (initial_deck_) {
        const long long number = initial_deck_->value;
        const int count = session_->mixer().num_decks();
        // Compared as long long before the cast below: a huge number is held at the end of that
        // range and fails here instead of wrapping into a valid int. With 4 decks, 1 to 4 pass and
        // 4 becomes index 3.
        if (number < 1 || number > count) {
            // Prints the digits kept as text, since the value of an oversized number is only the
            // nearest end of the range.
            print_error_line("Error: Deck " + initial_deck_->text + " does not exist (1-" + std::to_string(count) +
                             ").");
            cleanup();
            return 1;
        }
        const std::string mode = session_->mixer().mode();
        // Solo and Automatic both have an active deck to choose, so they stay as the project set
        // them; any other mode gives way to Solo.
        if (mode != config::MODE_SOLO && mode != config::MODE_AUTOMATIC) {
            session_->mixer().set_mode(config::MODE_SOLO);
            log("Mode set to Solo (--deck specified)");
        }
        session_->mixer().set_active_deck(static_cast<int>(number - 1), true);
    }

    // From here on both signals only record a request. Installing the handlers before play_all()
    // means that a signal during the start still goes through cleanup().
    struct sigaction action {};
    action.sa_handler = handle_shutdown_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    session_->mixer().play_all();
    running_.store(true);

    // The result is not checked here; success and failure arrive through the callbacks set in
    // build_objects.
    if (session_->config().getboolean_or("Streaming", "connect_at_startup", config::defaults::STREAM_CONNECT_AT_STARTUP))
        session_->streamer().start_streaming();

    if (!silent_) print_status();
    logger_.info("Playback started: {}", project_file_);

    using namespace std::chrono_literals;
    // A shutdown request is handled before the decks are looked at. Source errors are reported
    // before the test for the end, so an error that stops the last deck is still told.
    while (running_.load()) {
        // Sleep half a second, waking early for a signal.
        if (!g_shutdown_requested.load()) wait_for_shutdown_request(500ms);
        if (g_shutdown_requested.load()) {
            // The leading line break moves the message off the line where a terminal echoes ^C.
            log("\nShutdown signal received...");
            running_.store(false);
            break;
        }
        report_source_errors();
        if (!should_keep_running()) {
            log("\nPlayback finished.");
            break;
        }
    }

    // "Stopped." may appear only after the session's shutdown has returned.
    cleanup();
    log("Stopped.");
    logger_.info("Playback stopped");
    return 0;
}

// Creates the session and attaches the callbacks before any project is read or stream started, so
// early events are reported too. The callbacks hold this object's address, which is why the
// destructor shuts the session down. Returns false after printing the cause.
bool ZentavoCLI::build_objects() {
    // The player's own fallbacks where it differs from the window.
    session::SessionOptions options;
    options.sample_rate_fallback = config::defaults::SAMPLE_RATE;
    options.queue_blocks_fallback = CLI_QUEUE_BLOCKS;
    options.master_recorder = false;
    options.missing_project_keys = session::MissingProjectKey::Settings;
    options.decode_on_load = true;
    // Unlike warn(), this handler prints only and writes no log record.
    options.on_warning = [this](const std::string& message) {
        if (!silent_) print_error_line("Warning: " + message);
    };
    // Only SessionError is handled here, and session_ then stays null. Other exceptions travel on
    // to main.
    try {
        session_ = std::make_unique<session::Session>(std::move(options));
    } catch (const session::SessionError& e) {
        // Tells a wrong value in the settings, which the user can correct, from a failure of the
        // engine itself.
        if (e.kind() == session::SessionError::Kind::InvalidAudioSetting) {
            print_error_line(std::string("Error: Invalid audio setting in config.ini: ") + e.what());
        } else {
            print_error_line(std::string("Error: Failed to initialize audio engine: ") + e.what());
        }
        return false;
    }

    // The engine plays on without a device that stalls or goes away, and opens it again when it
    // can: the operator reads both on the console.
    session_->engine().set_on_output_device_state([this](audio::OutputDeviceState state, const std::string& name) {
        if (silent_) return;
        // The loss goes to standard error as a warning, the return to standard output as ordinary
        // status.
        if (state == audio::OutputDeviceState::Lost) {
            print_error_line("Warning: Output device lost: " + name + ". Playing on without it.");
        } else {
            print_line("Output device back: " + name);
        }
    });

    audio::IcecastStreamer& streamer = session_->streamer();
    // Told once the server has accepted the stream, and again (as a return) after a loss.
    streamer.set_on_stream_accepted([this](const std::string& url, bool back_on_air) {
        const std::string lead = back_on_air ? "Livestream back on air" : "Livestream started";
        // Login data in the address is removed before the message is built, so neither the console
        // nor the log receives it.
        const std::string message = url.empty() ? lead : lead + ": " + audio::redact_url_userinfo(url);
        log(message);
        logger_.info("{}", message);
    });
    streamer.set_on_streaming_stopped([this](const std::string&, std::int64_t) {
        log("Livestream stopped");
        logger_.info("Livestream stopped");
    });
    streamer.set_on_stream_failure([this](const audio::StreamFailureNotice& failure) {
        std::string message = failure.message;
        // A failed start keeps the notice's own message. The other kinds are worded anew from the
        // reason, and both reconnecting kinds read the same.
        switch (failure.kind) {
            case audio::StreamFailure::StartFailed: break;
            case audio::StreamFailure::Lost: message = "Livestream lost: " + failure.reason; break;
            case audio::StreamFailure::LostReconnecting:
            case audio::StreamFailure::ReconnectFailed:
                message = "Livestream lost, reconnecting: " + failure.reason;
                break;
        }
        logger_.error("{}", message);
        // The log has the error in any case; silent mode drops only this line.
        if (!silent_) print_error_line("[livestream] " + message);
    });
    install_hooks();
    return true;
}

void ZentavoCLI::install_hooks() {
    audio::Mixer& mixer = session_->mixer();
    // The mixer is captured by reference and belongs to the session. Positions count from zero, so
    // position 2 is announced as deck 3; a missing deck or one without a source is passed over.
    mixer.set_on_active_deck_change([this, &mixer](int, int new_position) {
        if (silent_) return;
        const auto deck = mixer.get_deck(new_position);
        if (deck && has_source(*deck)) log("-> Deck " + std::to_string(new_position + 1) + " (" + deck->name() + ")");
    });
}

// The sound card is tested first because it has a device name to show instead of a path. A stream
// address is shown without its login data, a file by its name alone.
std::string ZentavoCLI::source_text(const audio::Deck& deck) const {
    if (deck.is_soundcard_input()) return "[Input] " + deck.soundcard_device_name().value_or("");
    const std::string path = deck.file_path().value_or("");
    if (deck.is_stream()) return audio::redact_url_userinfo(path);
    return base_name(path);
}

// Brings its own separator, so callers append it as it is; without an intro nothing is added.
std::string ZentavoCLI::intro_text(const audio::Deck& deck) const {
    const auto intro = deck.intro_file();
    if (!intro || intro->empty()) return {};
    return " | Intro: " + base_name(*intro);
}

// Reads the project, applies it to the session and reports the result deck by deck. One deck's
// failure is a warning and the others are still reported; an exception ends the load. True means
// that at least one deck was loaded.
bool ZentavoCLI::load_project() {
    try {
        const config::ProjectSettings project = session_->read_project(project_file_);
        log("Loading project: " + project_file_);
        const session::ProjectLoadReport report = session_->apply_project(project);

        for (const session::DeckLoadResult& result : report.decks) {
            // Positions count from zero, deck numbers shown to the user from one.
            const std::string number = std::to_string(result.position + 1);
            const audio::Deck& deck = *result.deck;
            switch (result.outcome) {
            case session::DeckLoadResult::Outcome::Loaded:
                log("  Deck " + number + " (" + deck.name() + "): " + source_text(deck) + intro_text(deck));
                break;
            case session::DeckLoadResult::Outcome::IntroOnly:
                log("  Deck " + number + " (" + deck.name() + "): Intro " + base_name(deck.intro_file().value_or("")));
                break;
            case session::DeckLoadResult::Outcome::FailedToLoad:
                // A sound card has no source address to name, so it gets its own wording. A failed
                // deck with neither is passed over without a message.
                if (result.soundcard_input) {
                    warn("Failed to open soundcard input for Deck " + number);
                } else if (!result.source.empty()) {
                    warn("Failed to load Deck " + number + ": " + audio::redact_url_userinfo(result.source) +
                         why(result.source_check));
                }
                break;
            // Kept apart from a failed load so that the message names preloading as the step that
            // went wrong.
            case session::DeckLoadResult::Outcome::FailedToDecode:
                warn("Failed to preload Deck " + number + ": " + audio::redact_url_userinfo(result.source) +
                     why(result.source_check));
                break;
            }
            // An intro clip that cannot be played is told, not skipped without a word.
            if (result.intro_check)
                warn("Intro of Deck " + number + " cannot be played: " + result.intro + why(result.intro_check));
        }
        if (!project.decks_beyond_limit.empty()) {
            std::string list;
            const auto& numbers = project.decks_beyond_limit;
            constexpr std::size_t NAMED = 10;
            // Names at most ten decks, so a long list still fits in one message: with 12 numbers,
            // ten are listed, followed by "and 2 more".
            for (std::size_t i = 0; i < numbers.size() && i < NAMED; ++i) {
                if (!list.empty()) list += ", ";
                list += std::to_string(numbers[i]);
            }
            if (numbers.size() > NAMED) list += " and " + std::to_string(numbers.size() - NAMED) + " more";
            warn("Deck(s) beyond the limit of " + std::to_string(project.deck_count.value_or(0)) +
                 " not loaded: " + list);
        }
        for (const session::MissingPlugin& missing : report.missing_plugins) {
            // A negative position stands for the master chain; position 0 is deck 1.
            const std::string chain = missing.position < 0 ? "the master effects" : "Deck " + std::to_string(missing.position + 1);
            warn("Plug-in not found for " + chain + ": " + missing.path + " (kept in the project, not used)");
        }
        log("Loaded " + std::to_string(report.loaded_count) + " deck(s)");
        if (report.master_effects_enabled) log("  Master effects enabled");
        if (!report.deck_effects_enabled.empty()) {
            std::string list;
            for (const int position : report.deck_effects_enabled) {
                if (!list.empty()) list += ", ";
                list += std::to_string(position + 1);
            }
            log("  Deck effects enabled for deck(s): " + list);
        }
        return report.loaded_count > 0;
    } catch (const std::exception& e) {
        // The cause is stripped once and used for both the log and the console, each of which adds
        // the prefix itself.
        const std::string cause = load_cause(e.what());
        logger_.error("Failed to load project: {}", cause);
        print_error_line("Error: Failed to load project: " + cause);
        return false;
    }
}

// Collects all lines and prints them in one call, so a message from a callback on another thread
// cannot land in the middle of the table.
void ZentavoCLI::print_status() {
    std::vector<std::string> lines;
    lines.emplace_back("");
    lines.push_back(RULE_EQUALS);
    lines.push_back(std::string(config::APP_NAME) + " v" + config::APP_VERSION + " - CLI Mode");
    lines.push_back(RULE_EQUALS);
    lines.push_back("Project: " + base_name(project_file_));
    const std::string mode = session_->mixer().mode();
    lines.push_back("Mode: " + mode_label(mode));
    lines.push_back("Master Volume: " + std::to_string(percent(session_->mixer().master_volume())) + "%");
    lines.push_back(std::string("Livestream: ") + (session_->streamer().is_streaming() ? "On" : "Off"));
    // Switching settings are listed only in the mode that uses them.
    if (mode == config::MODE_AUTOMATIC) {
        lines.push_back("Auto-switch interval: " + std::to_string(session_->mixer().auto_switch_interval()) + "s");
        lines.push_back(std::string("Crossfade: ") + (session_->mixer().crossfade_enabled() ? "On" : "Off") + " (" +
                        config::format_decimal(session_->mixer().crossfade_duration()) + "s)");
        if (session_->mixer().level_switch_enabled()) {
            lines.push_back("Level-based switching: On (threshold: " + config::format_decimal(session_->mixer().level_threshold_db()) +
                            " dB, hysteresis: " + config::format_decimal(session_->mixer().level_hysteresis_db()) +
                            " dB, hold: " + config::format_decimal(session_->mixer().level_hold_time()) + "s)");
        } else {
            lines.push_back("Level-based switching: Off");
        }
    }
    lines.push_back(RULE_DASHES);
    lines.push_back("Decks:");
    // The star is shown only in modes where a single deck is active; elsewhere the index is
    // ignored.
    const bool marks_active = mode == config::MODE_SOLO || mode == config::MODE_AUTOMATIC;
    const int active = session_->mixer().active_deck_index();
    // The loop works on one snapshot, so its size and its entries belong together.
    const auto decks = session_->mixer().deck_snapshot();
    for (int i = 0; i < static_cast<int>(decks.size()); ++i) {
        const audio::Deck& deck = *decks[i];
        // The index still advances, so decks keep their real numbers: with deck 2 empty, the list
        // shows 1 and 3.
        if (!has_source(deck)) continue;
        const std::string marker = marks_active && i == active ? "* " : "  ";
        // A deck that is neither playing nor paused shows as "Loaded", which includes one that has
        // stopped.
        const std::string state = deck.is_playing() ? "Playing" : deck.is_paused() ? "Paused" : "Loaded";
        lines.push_back("  " + std::to_string(i + 1) + " (" + deck.name() + "): " + marker + "[" + state + "] " +
                        source_text(deck) + " - Vol: " + std::to_string(percent(deck.volume())) + "%" +
                        (deck.mute() ? " [MUTE]" : "") + (deck.loop() ? " [LOOP]" : "") + intro_text(deck));
    }
    lines.push_back(RULE_DASHES);
    lines.push_back("Press Ctrl+C to stop");
    lines.push_back(RULE_EQUALS);
    std::string text;
    // Line breaks go between the lines only, because print_line adds the last one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    print_line(text);
}

// A playing deck is enough to go on. Otherwise a looping deck or an unfinished stream keeps the
// player open through a pause or a gap, while a plain file that has ended or is paused does not.
bool ZentavoCLI::should_keep_running() const {
    if (session_->mixer().is_any_playing()) return true;
    for (const auto& deck : session_->mixer().deck_snapshot()) {
        // A stream that has played through or given up does not hold the player open.
        if (!has_source(*deck) || deck->stream_finished()) continue;
        if (deck->loop() || deck->is_stream()) return true;
    }
    return false;
}

// Called in every round of the main loop, so it must remember what it has already told. Errors are
// printed even in silent mode.
void ZentavoCLI::report_source_errors() {
    const auto decks = session_->mixer().deck_snapshot();
    for (int i = 0; i < static_cast<int>(decks.size()); ++i) {
        const audio::Deck& deck = *decks[i];
        const auto error = deck.source_error();
        if (!error) continue;
        // The insert fails when this deck and source generation were reported before. Without it
        // the same error would return every half second; a new generation may report again.
        if (!reported_source_errors_.emplace(deck.deck_id(), deck.source_generation()).second) continue;
        const std::string text = "Deck " + std::to_string(i + 1) + " (" + deck.name() + "): " + *error;
        logger_.error("{}", text);
        print_error_line("Error: " + text);
    }
}

void ZentavoCLI::cleanup() {
    if (cleaned_up_) return;
    // Set before the shutdown call, so that if it throws, the destructor does not start a second
    // one.
    cleaned_up_ = true;
    // There is no session when build_objects failed or was never reached.
    if (session_) session_->shutdown();
}

// Ignores SIGPIPE first, so writing to a closed pipe returns an error, which the console code
// handles by giving up the line, instead of ending the process without cleanup.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    const ParseOutcome parsed = parse_arguments(args);
    // The texts end with a line break and print_line adds one, so the last character is cut off
    // here; the error text below is treated the same way.
    if (!parsed.out_text.empty()) print_line(parsed.out_text.substr(0, parsed.out_text.size() - 1));
    if (!parsed.err_text.empty()) print_error_line(parsed.err_text.substr(0, parsed.err_text.size() - 1));
    // No arguments means that help, version or a usage error has been dealt with: status 0 for the
    // first two, 2 for the last.
    if (!parsed.arguments) return parsed.exit_status;
    const CliArguments& arguments = *parsed.arguments;

    // Under --silent nothing may reach standard output, not even records logged while the
    // settings are read: switch the console off before the first settings store exists.
    if (arguments.silent) utils::configure_logging("INFO", true, false);
    {
        // This settings object serves only the logging setup and is gone before the player is
        // created.
        config::ConfigManager settings;
        if (settings.load_failed())
            print_error_line("Error: Cannot use the settings file, using defaults: " + settings.load_error());
        std::string level = settings.get("Logging", "level", config::defaults::LOG_LEVEL);
        const bool file_logging = settings.getboolean_or("Logging", "file_logging", config::defaults::FILE_LOGGING);
        const bool console_logging =
            settings.getboolean_or("Logging", "console_logging", config::defaults::CONSOLE_LOGGING) && !arguments.silent;
        // Under --silent the invalid-level notice goes to the log only, never to standard output.
        const bool refused_level = arguments.silent && !known_log_level(level);
        // Replaced before logging is configured, so the unknown level does not reach
        // configure_logging in silent mode; otherwise it is passed on as it stands.
        if (refused_level) level = config::defaults::LOG_LEVEL;
        utils::configure_logging(level, file_logging, console_logging);
        // Comes after the configuration, so the notice follows the new settings. It reads the
        // level again because the variable now holds the default.
        if (refused_level)
            utils::get_logger("cli").warning("Invalid log level: {}. Using INFO.",
                                             settings.get("Logging", "level", config::defaults::LOG_LEVEL));
    }

    // Stays 1 when an exception keeps run() from returning.
    int status = 1;
    try {
        // Lives inside the try block, so its destructor has shut the session down before a handler
        // prints its message.
        ZentavoCLI player(arguments.project, arguments.silent, arguments.deck);
        status = player.run();
    } catch (const std::bad_alloc&) {
        print_error_line("Error: Out of memory while playing the project.");
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
    }
    // Runs after the player is destroyed, so records logged during its shutdown are flushed as
    // well.
    utils::flush_logging();
    return status;
}

}  // namespace zentavo::cli
