#include "zentavo_cli.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/streaming_settings.h"
#include "cli_arguments.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "config/project_manager.h"
#include "console.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::cli {

namespace {

std::atomic<bool> g_shutdown_requested{false};

extern "C" void handle_shutdown_signal(int) { ZentavoCLI::request_shutdown(); }

const std::string RULE_EQUALS(50, '=');
const std::string RULE_DASHES(50, '-');

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/// A fraction shown as a whole percent, to the nearest whole number.
long percent(double fraction) { return std::lround(fraction * 100.0); }

std::string mode_label(const std::string& mode) {
    if (mode == config::MODE_MIXER) return "Mixer";
    if (mode == config::MODE_SOLO) return "Solo";
    if (mode == config::MODE_AUTOMATIC) return "Automatic";
    if (mode == config::MODE_MULTIROOM) return "Multiroom";
    return mode;
}

bool has_source(const audio::Deck& deck) {
    const auto path = deck.file_path();
    return (path && !path->empty()) || deck.is_stream() || deck.is_soundcard_input();
}

/// The cause of a project error without a repeated "Failed to load project: " at its start.
std::string load_cause(std::string text) {
    static const std::string prefix = "Failed to load project: ";
    while (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

double record_decimal(const config::Record& record, const char* key) {
    const auto text = record.get_text(key).value_or("");
    const auto value = config::parse_decimal(text);
    if (!value) throw std::runtime_error(std::string("could not convert string to float: '") + text + "'");
    if (!std::isfinite(*value)) throw std::runtime_error(std::string("value of ") + key + " is not a finite number: '" + text + "'");
    return *value;
}

std::int64_t record_integer(const config::Record& record, const char* key) {
    const auto text = record.get_text(key).value_or("");
    const auto value = config::parse_integer(text);
    if (!value) throw std::runtime_error("invalid literal for int() with base 10: '" + text + "'");
    return *value;
}

bool record_true(const config::Record& record, const char* key) {
    return lower(record.get_text(key).value_or("")) == "true";
}

}  // namespace

ZentavoCLI::ZentavoCLI(std::string project_file, bool silent, std::optional<long long> deck)
    : project_file_(std::move(project_file)),
      silent_(silent),
      initial_deck_(deck),
      logger_(utils::get_logger("cli")) {}

ZentavoCLI::~ZentavoCLI() { cleanup(); }

void ZentavoCLI::request_shutdown() noexcept { g_shutdown_requested.store(true); }

void ZentavoCLI::log(const std::string& message) {
    if (!silent_) print_line(message);
}

int ZentavoCLI::run() {
    std::error_code ec;
    if (!std::filesystem::exists(project_file_, ec)) {
        print_error_line("Error: Project file not found: " + project_file_);
        return 1;
    }
    if (lower(std::filesystem::path(project_file_).extension().string()) != config::PROJECT_FILE_EXT) {
        print_error_line("Error: Invalid file format. Expected .ztvo file.");
        return 1;
    }
    if (!build_objects()) {
        cleanup();
        return 1;
    }
    if (!load_project()) {
        print_error_line("Error: No decks were loaded from the project.");
        cleanup();
        return 1;
    }

    if (initial_deck_) {
        const long long number = *initial_deck_;
        const int count = mixer_->num_decks();
        if (number < 1 || number > count) {
            print_error_line("Error: Deck " + std::to_string(number) + " does not exist (1-" + std::to_string(count) +
                             ").");
            cleanup();
            return 1;
        }
        const std::string mode = mixer_->mode();
        if (mode != config::MODE_SOLO && mode != config::MODE_AUTOMATIC) {
            mixer_->set_mode(config::MODE_SOLO);
            log("Mode set to Solo (--deck specified)");
        }
        mixer_->set_active_deck(static_cast<int>(number - 1), true);
    }

    struct sigaction action {};
    action.sa_handler = handle_shutdown_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    mixer_->play_all();
    running_.store(true);

    if (config_manager_->getboolean_or("Streaming", "connect_at_startup", false)) streamer_->start_streaming();

    if (!silent_) print_status();
    logger_.info("Playback started: {}", project_file_);

    using namespace std::chrono_literals;
    while (running_.load()) {
        // Sleep half a second, waking early for a signal.
        for (int slice = 0; slice < 10 && !g_shutdown_requested.load(); ++slice) std::this_thread::sleep_for(50ms);
        if (g_shutdown_requested.load()) {
            log("\nShutdown signal received...");
            running_.store(false);
            break;
        }
        if (!should_keep_running()) {
            log("\nPlayback finished.");
            break;
        }
    }

    cleanup();
    log("Stopped.");
    logger_.info("Playback stopped");
    return 0;
}

bool ZentavoCLI::build_objects() {
    config_manager_ = std::make_unique<config::ConfigManager>();
    int buffer_size = 2048;
    int sample_rate = 48000;
    audio::DeviceSetting device;
    try {
        buffer_size = static_cast<int>(config_manager_->getint("Audio", "buffer_size", 2048));
        sample_rate = static_cast<int>(config_manager_->getint("Audio", "sample_rate", 48000));
        const std::string device_text = config_manager_->get("Audio", "output_device", "default");
        if (device_text != "default") device = device_text;  // "default" is passed as unset
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: Invalid audio setting in config.ini: ") + e.what());
        return false;
    }

    try {
        audio_engine_ = std::make_unique<audio::AudioEngine>(buffer_size, sample_rate, device);
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: Failed to initialize audio engine: ") + e.what());
        return false;
    }

    // Live streamer settings, with the player's own fallbacks for keys the file lacks.
    const config::Record streaming_fallbacks{
        {"server", std::string()},           {"port", std::int64_t{8000}},
        {"mountpoint", std::string("/stream")}, {"credentials", std::string()},
        {"codec", std::string("mp3")},       {"bitrate", std::int64_t{192}},
        {"name", std::string("Zentavo Live")}, {"description", std::string()},
        {"genre", std::string()},            {"url", std::string()},
        {"public", false},                   {"auto_reconnect", true},
        {"reconnect_wait", std::int64_t{5}}, {"queue_blocks", std::int64_t{64}},
        {"writer_poll_ms", std::int64_t{100}}, {"ffmpeg_close_timeout", 5.0},
        {"ffmpeg_loglevel", std::string("error")},
    };
    config::Record streaming_record;
    for (const auto& [key, fallback] : streaming_fallbacks) {
        const auto stored = config_manager_->get("Streaming", key);
        if (stored) {
            streaming_record.set(key, *stored);
        } else {
            streaming_record.set(key, fallback);
        }
    }
    streamer_ = std::make_unique<audio::IcecastStreamer>(sample_rate, 2,
                                                         audio::StreamingSettings::from_record(streaming_record));
    streamer_->set_on_streaming_started([this](const std::string& url) {
        const std::string message = url.empty() ? "Livestream started" : "Livestream started: " + url;
        log(message);
        logger_.info("{}", message);
    });
    streamer_->set_on_streaming_stopped([this](const std::string&, std::int64_t) {
        log("Livestream stopped");
        logger_.info("Livestream stopped");
    });
    streamer_->set_on_error([this](const std::string& message) {
        logger_.error("{}", message);
        if (!silent_) print_error_line("[livestream] " + message);
    });

    try {
        mixer_ = std::make_unique<audio::Mixer>(*audio_engine_, config_manager_->get_deck_count(), nullptr,
                                                streamer_.get());
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: Failed to initialize audio engine: ") + e.what());
        return false;
    }
    auto& cfg = *config_manager_;
    mixer_->set_auto_switch_interval(static_cast<int>(cfg.getint_or("Automation", "switch_interval", 10)));
    mixer_->set_crossfade_enabled(cfg.getboolean_or("Automation", "crossfade_enabled", true));
    mixer_->set_crossfade_duration(cfg.getfloat_or("Automation", "crossfade_duration", 2.0));
    mixer_->set_level_switch_enabled(cfg.getboolean_or("Automation", "level_switch_enabled", false));
    mixer_->set_level_threshold_db(cfg.getfloat_or("Automation", "level_threshold_db", -30.0));
    mixer_->set_level_hysteresis_db(cfg.getfloat_or("Automation", "level_hysteresis_db", 3.0));
    mixer_->set_level_hold_time(cfg.getfloat_or("Automation", "level_hold_time", 3.0));

    tts_manager_ = std::make_unique<utils::TTSManager>();
    tts_manager_->tts_enabled = cfg.getboolean_or("TTS", "tts_enabled", false);
    tts_manager_->configure(cfg.get("TTS", "tts_engine", ""), cfg.get("TTS", "tts_voice", ""),
                            static_cast<int>(cfg.getint_or("TTS", "tts_rate", 0)),
                            static_cast<int>(cfg.getint_or("TTS", "tts_volume", -1)));
    mixer_->set_tts_manager(tts_manager_.get());

    install_hooks();
    return true;
}

void ZentavoCLI::install_hooks() {
    mixer_->set_on_active_deck_change([this](int, int new_position) {
        if (silent_) return;
        const auto deck = mixer_->get_deck(new_position);
        if (deck && has_source(*deck)) log("-> Deck " + std::to_string(new_position + 1) + " (" + deck->name() + ")");
    });
}

std::string ZentavoCLI::source_text(const audio::Deck& deck) const {
    if (deck.is_soundcard_input()) return "[Input] " + deck.soundcard_device_name().value_or("");
    const std::string path = deck.file_path().value_or("");
    if (deck.is_stream()) return path;
    return base_name(path);
}

std::string ZentavoCLI::intro_text(const audio::Deck& deck) const {
    const auto intro = deck.intro_file();
    if (!intro || intro->empty()) return {};
    return " | Intro: " + base_name(*intro);
}

bool ZentavoCLI::load_project() {
    try {
        const config::ProjectData project = config::ProjectManager::load_project(project_file_);
        log("Loading project: " + project_file_);

        mixer_->replace_decks(static_cast<int>(project.deck_count.value_or(static_cast<std::int64_t>(project.decks.size()))));

        std::string mode = config::MODE_MIXER;
        if (project.mixer) {
            const config::MixerRecord& record = *project.mixer;
            if (record.contains("master_volume")) mixer_->set_master_volume(record_decimal(record, "master_volume"));
            if (record.contains("auto_switch_interval"))
                mixer_->set_auto_switch_interval(static_cast<int>(
                    std::clamp<std::int64_t>(record_integer(record, "auto_switch_interval"), INT32_MIN, INT32_MAX)));
            if (record.contains("crossfade_enabled")) mixer_->set_crossfade_enabled(record_true(record, "crossfade_enabled"));
            if (record.contains("crossfade_duration"))
                mixer_->set_crossfade_duration(record_decimal(record, "crossfade_duration"));
            if (record.contains("level_switch_enabled"))
                mixer_->set_level_switch_enabled(record_true(record, "level_switch_enabled"));
            if (record.contains("level_threshold_db"))
                mixer_->set_level_threshold_db(record_decimal(record, "level_threshold_db"));
            if (record.contains("level_hysteresis_db"))
                mixer_->set_level_hysteresis_db(record_decimal(record, "level_hysteresis_db"));
            if (record.contains("level_hold_time")) mixer_->set_level_hold_time(record_decimal(record, "level_hold_time"));
            mode = record.get_text("mode").value_or(config::MODE_MIXER);
        }

        int loaded_count = 0;
        const int deck_count = mixer_->num_decks();
        for (int i = 0; i < static_cast<int>(project.decks.size()) && i < deck_count; ++i) {
            const config::DeckRecord& record = project.decks[i];
            if (record.empty()) continue;
            const auto deck = mixer_->get_deck(i);
            if (!deck) continue;
            const std::string number = std::to_string(i + 1);
            if (!deck->from_dict(record)) {
                if (record.get_text("source_type").value_or("") == config::SOURCE_TYPE_SOUNDCARD_INPUT) {
                    logger_.warning("Failed to open soundcard input for Deck {}", number);
                } else if (const auto file = record.get_text("file"); file && !file->empty()) {
                    logger_.warning("Failed to load Deck {}: {}", number, *file);
                }
                continue;
            }
            const auto path = deck->file_path();
            if ((path && !path->empty()) || deck->is_soundcard_input()) {
                if (mixer_->ensure_deck_loaded(*deck)) {
                    ++loaded_count;
                    log("  Deck " + number + " (" + deck->name() + "): " + source_text(*deck) + intro_text(*deck));
                } else {
                    std::string source;
                    if (deck->is_soundcard_input()) {
                        source = deck->soundcard_device_name().value_or("");
                    } else {
                        source = path.value_or("");
                    }
                    logger_.warning("Failed to preload Deck {}: {}", number, source);
                    // A deck that cannot play is not started: it would hold the player open forever.
                    deck->unload();
                }
            } else if (const auto intro = deck->intro_file(); intro && !intro->empty()) {
                log("  Deck " + number + " (" + deck->name() + "): Intro " + base_name(*intro));
            }
        }
        log("Loaded " + std::to_string(loaded_count) + " deck(s)");

        if (project.master_effects && !project.master_effects->empty()) {
            mixer_->load_master_effects_dict(*project.master_effects);
            if (record_true(*project.master_effects, "enabled")) log("  Master effects enabled");
        }

        std::string enabled_list;
        for (int i = 0; i < static_cast<int>(project.deck_effects.size()) && i < deck_count; ++i) {
            const config::EffectChainRecord& record = project.deck_effects[i];
            if (record.empty()) continue;
            const auto deck = mixer_->get_deck(i);
            if (!deck) continue;
            deck->load_effects_dict(record);
            if (record_true(record, "enabled")) {
                if (!enabled_list.empty()) enabled_list += ", ";
                enabled_list += std::to_string(i + 1);
            }
        }
        if (!enabled_list.empty()) log("  Deck effects enabled for deck(s): " + enabled_list);

        if (mode != config::MODE_MIXER) mixer_->set_mode(mode);
        return loaded_count > 0;
    } catch (const std::exception& e) {
        const std::string cause = load_cause(e.what());
        logger_.error("Failed to load project: {}", cause);
        print_error_line("Error: Failed to load project: " + cause);
        return false;
    }
}

void ZentavoCLI::print_status() {
    std::vector<std::string> lines;
    lines.emplace_back("");
    lines.push_back(RULE_EQUALS);
    lines.push_back(std::string(config::APP_NAME) + " v" + config::APP_VERSION + " - CLI Mode");
    lines.push_back(RULE_EQUALS);
    lines.push_back("Project: " + base_name(project_file_));
    const std::string mode = mixer_->mode();
    lines.push_back("Mode: " + mode_label(mode));
    lines.push_back("Master Volume: " + std::to_string(percent(mixer_->master_volume())) + "%");
    lines.push_back(std::string("Livestream: ") + (streamer_ && streamer_->is_streaming() ? "On" : "Off"));
    if (mode == config::MODE_AUTOMATIC) {
        lines.push_back("Auto-switch interval: " + std::to_string(mixer_->auto_switch_interval()) + "s");
        lines.push_back(std::string("Crossfade: ") + (mixer_->crossfade_enabled() ? "On" : "Off") + " (" +
                        config::format_decimal(mixer_->crossfade_duration()) + "s)");
        if (mixer_->level_switch_enabled()) {
            lines.push_back("Level-based switching: On (threshold: " + config::format_decimal(mixer_->level_threshold_db()) +
                            " dB, hysteresis: " + config::format_decimal(mixer_->level_hysteresis_db()) +
                            " dB, hold: " + config::format_decimal(mixer_->level_hold_time()) + "s)");
        } else {
            lines.push_back("Level-based switching: Off");
        }
    }
    lines.push_back(RULE_DASHES);
    lines.push_back("Decks:");
    const bool marks_active = mode == config::MODE_SOLO || mode == config::MODE_AUTOMATIC;
    const int active = mixer_->active_deck_index();
    const auto decks = mixer_->deck_snapshot();
    for (int i = 0; i < static_cast<int>(decks.size()); ++i) {
        const audio::Deck& deck = *decks[i];
        if (!has_source(deck)) continue;
        const std::string marker = marks_active && i == active ? "* " : "  ";
        const std::string state = deck.is_playing() ? "Playing" : deck.is_paused() ? "Paused" : "Loaded";
        lines.push_back("  " + std::to_string(i + 1) + " (" + deck.name() + "): " + marker + "[" + state + "] " +
                        source_text(deck) + " - Vol: " + std::to_string(percent(deck.volume())) + "%" +
                        (deck.mute() ? " [MUTE]" : "") + (deck.loop() ? " [LOOP]" : "") + intro_text(deck));
    }
    lines.push_back(RULE_DASHES);
    lines.push_back("Press Ctrl+C to stop");
    lines.push_back(RULE_EQUALS);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    print_line(text);
}

bool ZentavoCLI::should_keep_running() const {
    if (mixer_->is_any_playing()) return true;
    for (const auto& deck : mixer_->deck_snapshot()) {
        if (has_source(*deck) && (deck->loop() || deck->is_stream())) return true;
    }
    return false;
}

void ZentavoCLI::cleanup() {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    if (tts_manager_) tts_manager_->shutdown();
    if (mixer_) mixer_->cleanup();
    if (audio_engine_) audio_engine_->stop_stream();
}

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    const ParseOutcome parsed = parse_arguments(args);
    if (!parsed.out_text.empty()) print_line(parsed.out_text.substr(0, parsed.out_text.size() - 1));
    if (!parsed.err_text.empty()) print_error_line(parsed.err_text.substr(0, parsed.err_text.size() - 1));
    if (!parsed.arguments) return parsed.exit_status;
    const CliArguments& arguments = *parsed.arguments;

    // Under --silent nothing may reach standard output, not even records logged while the
    // settings are read: switch the console off before the first settings store exists.
    if (arguments.silent) utils::configure_logging("INFO", true, false);
    {
        config::ConfigManager settings;
        if (settings.load_failed())
            print_error_line("Error: Cannot use the settings file, using defaults: " + settings.load_error());
        const std::string level = settings.get("Logging", "level", "INFO");
        const bool file_logging = settings.getboolean_or("Logging", "file_logging", true);
        const bool console_logging = settings.getboolean_or("Logging", "console_logging", false) && !arguments.silent;
        utils::configure_logging(level, file_logging, console_logging);
    }

    int status = 1;
    {
        ZentavoCLI player(arguments.project, arguments.silent, arguments.deck);
        status = player.run();
    }
    utils::flush_logging();
    return status;
}

}  // namespace zentavo::cli
