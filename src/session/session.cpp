/*
 * Builds the audio objects of a session from its configuration, applies stored settings and
 * projects to them, and stops them again. Construction runs in dependency order: configuration,
 * engine, recorder, streamer, mixer, then speech, because the mixer is handed the engine, recorder
 * and streamer, and the apply functions dereference objects that must already exist. A project
 * load reads the whole file first, resets the mixer, then applies mixer values, decks and effects,
 * collecting what went wrong for each deck in a report instead of stopping at the first bad one.
 * Bad stored values either become SessionError or are replaced with a warning, as the options say.
 * The settings readers go back to the same configuration on each call, so a changed value takes
 * effect when its apply function is next run.
 */
#include "session/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "audio/recording/recorder_settings.h"
#include "audio/recording/streaming_settings.h"
#include "audio/sources/stream_handler.h"
#include "config/config_manager.h"
#include "config/constants.h"
#include "config/defaults.h"
#include "utils/logger.h"

namespace zentavo::session {

// Sorts a path by what stat() says of it, without opening it, since opening a pipe or a device can
// block. stat() follows symbolic links, so a link to a folder counts as a folder and a dangling
// link as missing. The caller tests the result as a condition: it is true when there is a problem.
FileCheck check_local_file(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // The empty path is tested first because stat() was not called for it and errno would be
        // left over from something else. ENOTDIR, where a parent in the path is itself a plain
        // file, counts as missing too.
        if (path.empty() || errno == ENOENT || errno == ENOTDIR) return {FileProblem::Missing};
        return {FileProblem::Unreadable, std::strerror(errno)};
    }
    if (S_ISDIR(st.st_mode)) return {FileProblem::Folder};
    if (S_ISFIFO(st.st_mode)) return {FileProblem::NamedPipe};
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return {FileProblem::Device};
    if (S_ISSOCK(st.st_mode)) return {FileProblem::Socket};
    if (!S_ISREG(st.st_mode)) return {FileProblem::Special};
    if (st.st_size == 0) return {FileProblem::Empty};  // never opened: a kernel file may block its reader
    // Permission is asked last, so a folder or pipe that is also unreadable is still told by its
    // kind.
    if (::access(path.c_str(), R_OK) != 0) return {FileProblem::Unreadable, std::strerror(errno)};
    return {};
}

// Gives the words that follow a path in a message. Unreadable is the one problem that also uses
// detail, which check_local_file fills from errno.
std::string file_problem_text(const FileCheck& check) {
    switch (check.problem) {
        case FileProblem::None: return {};
        case FileProblem::Missing: return "file not found";
        case FileProblem::Folder: return "a folder, not an audio file";
        case FileProblem::NamedPipe: return "a named pipe (FIFO), not an audio file";
        case FileProblem::Device: return "a device, not an audio file";
        case FileProblem::Socket: return "a socket, not an audio file";
        case FileProblem::Special: return "a special file, not an audio file";
        case FileProblem::Empty: return "an empty file, not an audio file";
        case FileProblem::Unreadable: return "cannot be read: " + check.detail;
        case FileProblem::NotAudio: return "not an audio file that can be decoded";
    }
    // Reached only by a value outside the cases above; the switch has no default.
    return {};
}

namespace defaults = config::defaults;

namespace {

utils::Logger& log() { return utils::get_logger("session"); }
// A project section that could not be read is told in the words, and under the name, of the
// object that would have taken it.
utils::Logger& deck_log() { return utils::get_logger("deck"); }
utils::Logger& mixer_log() { return utils::get_logger("mixer"); }

// Matches lower-case prefixes exactly. Text that fails the test is taken by apply_project_data as
// a local path and goes through check_local_file.
bool is_url(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

/// A whole audio value within the range a device can run. Otherwise, with `replace` set, the
/// fallback after telling `warn` which setting was replaced; without it, SessionError.
int audio_whole(const config::ConfigManager& settings, const char* key, int fallback, int low, int high,
                const char* unit, bool replace, const std::function<void(const std::string&)>& warn) {
    // Held in 64 bits so that the range is checked before narrowing: 5000000000 is refused here,
    // where a cast to int first could have turned it into some value that passes.
    std::int64_t value = fallback;
    std::string problem;
    try {
        value = settings.getint("Audio", key, fallback);
        if (value < low || value > high)
            problem = std::string(key) + " must be between " + std::to_string(low) + " and " + std::to_string(high) +
                      unit + ": " + std::to_string(value);
    } catch (const std::exception& e) {
        // A value that getint refuses becomes the same kind of problem text as one out of range,
        // so both meet the replace-or-throw choice below.
        problem = e.what();
    }
    // The cast keeps the value: it is either the int fallback or lies between two int limits.
    if (problem.empty()) return static_cast<int>(value);
    if (!replace) throw SessionError(SessionError::Kind::InvalidAudioSetting, problem);
    warn("Audio setting " + std::string(key) + " replaced by its default " + std::to_string(fallback) + " (" +
         problem + ")");
    return fallback;
}

/// A whole or decimal Streaming value; text, nan or inf fall back to the default with a warning.
config::Value streaming_number(const config::ConfigManager& settings, const char* key, double fallback, bool whole,
                               const std::function<void(const std::string&)>& warn) {
    const auto stored = settings.get("Streaming", key);
    // The fallback arrives as a double for both kinds, so a whole setting has to be turned back
    // into an integer to give the record the type it expects for that key.
    auto fall_back = [&]() -> config::Value {
        if (whole) return static_cast<std::int64_t>(fallback);
        return fallback;
    };
    // An absent key takes the default silently; the warning is kept for a value that is present
    // but unusable.
    if (!stored) return fall_back();
    const auto number = config::parse_decimal(*stored);
    // The order matters: number is tested before it is dereferenced, and nan and inf are gone
    // before the cast below, which is undefined for them. The limit of 2.0e9 lies under the
    // largest 32-bit int, 2147483647, so an accepted whole value also fits an int.
    if (!number || !std::isfinite(*number) || (whole && std::fabs(*number) > 2.0e9)) {
        warn("Streaming setting " + std::string(key) + " is not a usable number: '" + *stored + "'; using " +
             (whole ? std::to_string(static_cast<std::int64_t>(fallback)) : config::format_decimal(fallback)));
        return fall_back();
    }
    // The cast drops the fraction towards zero: a stored 2.9 gives 2, with no warning.
    if (whole) return static_cast<std::int64_t>(*number);
    return *number;
}

}  // namespace

// When build() throws, the destructor does not run, so shutdown() is not called; the members made
// so far are released by their own destructors.
Session::Session(SessionOptions options) : options_(std::move(options)) { build(); }

// Does nothing more when the owner has already called shutdown().
Session::~Session() { shutdown(); }

void Session::warn(const std::string& message) const {
    // The text is passed as an argument, not as the format, so braces in a device name or a stored
    // value are printed as they are.
    log().warning("{}", message);
    if (options_.on_warning) options_.on_warning(message);
}

// build_objects moves stage along through the reference as it works, so the message can name the
// part that ran out of memory. An allocation failure inside the engine or mixer constructor is
// caught closer by, as a std::exception, and carries its own text instead.
void Session::build() {
    const char* stage = "the settings";
    try {
        build_objects(stage);
    } catch (const std::bad_alloc&) {
        throw SessionError(SessionError::Kind::EngineFailure, std::string("out of memory while making ") + stage);
    }
}

void Session::build_objects(const char*& stage) {
    config_ = options_.config_path ? std::make_unique<config::ConfigManager>(*options_.config_path)
                                   : std::make_unique<config::ConfigManager>();
    auto& cfg = *config_;

    // Audio: block size, rate, device.
    const bool replace = options_.replace_unusable_audio_settings;
    const auto warn_hook = [this](const std::string& message) { warn(message); };
    // Size and rate are settled before any device is touched; without replace, a bad value ends
    // the build here.
    const int buffer_size = audio_whole(cfg, "buffer_size", defaults::BUFFER_SIZE, defaults::MIN_BUFFER_SIZE,
                                        defaults::MAX_BUFFER_SIZE, " frames", replace, warn_hook);
    const int sample_rate = audio_whole(cfg, "sample_rate", options_.sample_rate_fallback, defaults::MIN_SAMPLE_RATE,
                                        defaults::MAX_SAMPLE_RATE, " Hz", replace, warn_hook);
    audio::DeviceSetting device;
    const std::string device_text = cfg.get("Audio", "output_device", defaults::OUTPUT_DEVICE);
    if (device_text != defaults::OUTPUT_DEVICE) device = device_text;  // "default" is passed as unset
    // Remembered because a session that asked for the null device has nothing further to fall back
    // to.
    const bool null_device = device_text == audio::AudioEngine::NULL_OUTPUT_DEVICE;
    stage = "the audio engine";
    // Turns whatever the engine constructor throws into EngineFailure. engine_ is assigned only
    // once construction succeeds. The sizes are captured by reference, so a second call for the
    // null device keeps the same block size and rate.
    auto make_engine = [&](const audio::DeviceSetting& setting) {
        try {
            engine_ = std::make_unique<audio::AudioEngine>(buffer_size, sample_rate, setting, options_.audio_host,
                                                           options_.clock);
        } catch (const std::exception& e) {
            throw SessionError(SessionError::Kind::EngineFailure, e.what());
        }
    };
    // The null device needs no sound card; it stands in for a stored device that cannot open.
    auto use_null_device = [&](const std::string& cause) {
        warn("Audio setting output_device '" + device_text + "' could not be opened (" + cause +
             "); using the null device");
        // The mixer is built on a reference to the engine, so it goes first. The old engine is
        // then destroyed before the new one is made; assigning straight over it would have both
        // alive for a moment.
        mixer_.reset();
        engine_.reset();
        make_engine(std::string(audio::AudioEngine::NULL_OUTPUT_DEVICE));
    };
    try {
        make_engine(device);
    } catch (const SessionError& e) {
        // Rethrown when replacing is not allowed, or when it was the null device itself that
        // failed.
        if (!replace || null_device) throw;
        use_null_device(e.what());
    }

    stage = "the master recorder";
    if (options_.master_recorder) {
        // Read after the engine exists, because recorder_settings() takes the rate from it.
        // Without master_recorder, recorder_ stays null and the mixer is given a null pointer.
        const audio::RecorderSettings rec = recorder_settings();
        recorder_ = std::make_unique<audio::Recorder>(sample_rate, 2, rec.bit_depth, rec.format, rec.bitrate,
                                                      rec.pre_roll_seconds);
    }
    stage = "the live streamer";
    streamer_ = std::make_unique<audio::IcecastStreamer>(sample_rate, 2, streaming_settings());
    stage = "the mixer and its decks";

    try {
        // The inner try decides whether the null device may stand in; the outer one turns what is
        // left, including a failure of the second attempt, into EngineFailure.
        try {
            mixer_ = std::make_unique<audio::Mixer>(*engine_, cfg.get_deck_count(), recorder_.get(), streamer_.get());
        } catch (const std::exception& e) {
            // The master output starts with the mixer: a device that does not open fails here.
            if (!replace || null_device || engine_->is_null_output_device()) throw;
            // By now the engine may already be on the null device from the first fallback, which
            // is why the test above asks the engine as well as the setting. The recorder and
            // streamer are kept and handed to the second mixer.
            use_null_device(e.what());
            mixer_ = std::make_unique<audio::Mixer>(*engine_, cfg.get_deck_count(), recorder_.get(), streamer_.get());
        }
    } catch (const std::exception& e) {
        throw SessionError(SessionError::Kind::EngineFailure, e.what());
    }
    apply_automation_settings();
    if (options_.master_recorder) mixer_->set_recorder_config(recorder_settings());

    stage = "the speech manager";
    tts_ = options_.tts_options ? std::make_unique<utils::TTSManager>(*options_.tts_options)
                                : std::make_unique<utils::TTSManager>();
    mixer_->set_tts_manager(tts_.get());
    apply_tts_settings();
}

// --- settings ----------------------------------------------------------------------------------------

config::MixerSettings Session::automation_settings() const {
    // Reads the Automation section into a MixerSettings whose other fields, such as the mode, keep
    // their defaults. It serves both the mixer directly and read_project() as the base for keys
    // that a project lacks.
    const auto& cfg = *config_;
    config::MixerSettings s;
    // Clamped before the cast so that a huge number stays huge: 5000000000 becomes 2147483647
    // instead of wrapping to 705032704. The other integer settings below are treated the same way.
    s.auto_switch_interval = static_cast<int>(std::clamp<std::int64_t>(
        cfg.getint_or("Automation", "switch_interval", defaults::SWITCH_INTERVAL), INT32_MIN, INT32_MAX));
    s.crossfade_enabled = cfg.getboolean_or("Automation", "crossfade_enabled", defaults::CROSSFADE_ENABLED);
    s.crossfade_duration = cfg.getfloat_or("Automation", "crossfade_duration", defaults::CROSSFADE_DURATION);
    s.level_switch_enabled = cfg.getboolean_or("Automation", "level_switch_enabled", defaults::LEVEL_SWITCH_ENABLED);
    s.level_threshold_db = cfg.getfloat_or("Automation", "level_threshold_db", defaults::LEVEL_THRESHOLD_DB);
    s.level_hysteresis_db = cfg.getfloat_or("Automation", "level_hysteresis_db", defaults::LEVEL_HYSTERESIS_DB);
    s.level_hold_time = cfg.getfloat_or("Automation", "level_hold_time", defaults::LEVEL_HOLD_TIME);
    return s;
}

// Gathers the section into a record and leaves the making of the settings to from_record(). Each
// call reads the values afresh, so an unusable number is warned about again each time.
audio::StreamingSettings Session::streaming_settings() const {
    const auto& cfg = *config_;
    const auto warner = [this](const std::string& message) { warn(message); };
    config::Record r;
    auto text = [&](const char* key, const char* fallback) { r.set(key, cfg.get("Streaming", key, fallback)); };
    text("server", "");
    r.set("port", streaming_number(cfg, "port", defaults::STREAM_PORT, true, warner));
    text("mountpoint", defaults::STREAM_MOUNTPOINT);
    text("credentials", "");
    text("codec", defaults::STREAM_CODEC);
    r.set("bitrate", streaming_number(cfg, "bitrate", defaults::STREAM_BITRATE, true, warner));
    text("name", defaults::STREAM_NAME);
    text("description", "");
    text("genre", "");
    text("url", "");
    r.set("public", cfg.getboolean_or("Streaming", "public", defaults::STREAM_PUBLIC));
    r.set("auto_reconnect", cfg.getboolean_or("Streaming", "auto_reconnect", defaults::STREAM_AUTO_RECONNECT));
    r.set("reconnect_wait", streaming_number(cfg, "reconnect_wait", defaults::STREAM_RECONNECT_WAIT, true, warner));
    // This fallback comes from the session's options, not from the shared defaults as the others
    // here do.
    r.set("queue_blocks", streaming_number(cfg, "queue_blocks", options_.queue_blocks_fallback, true, warner));
    r.set("writer_poll_ms", streaming_number(cfg, "writer_poll_ms", defaults::STREAM_WRITER_POLL_MS, true, warner));
    // The one number read with whole set to false, so a value such as 0.5 keeps its fraction.
    r.set("ffmpeg_close_timeout",
          streaming_number(cfg, "ffmpeg_close_timeout", defaults::STREAM_FFMPEG_CLOSE_TIMEOUT, false, warner));
    text("ffmpeg_loglevel", defaults::STREAM_FFMPEG_LOGLEVEL);
    return audio::StreamingSettings::from_record(r);
}

audio::RecorderSettings Session::recorder_settings() const {
    const auto& cfg = *config_;
    audio::RecorderSettings s;
    // The engine's own rate is preferred; the fallback serves a call made before there is an
    // engine.
    s.sample_rate = engine_ ? engine_->sample_rate() : options_.sample_rate_fallback;
    s.channels = 2;
    s.bit_depth = static_cast<int>(std::clamp<std::int64_t>(
        cfg.getint_or("Recorder", "bit_depth", defaults::RECORDER_BIT_DEPTH), INT32_MIN, INT32_MAX));
    s.format = cfg.get("Recorder", "format", defaults::RECORDER_FORMAT);
    s.bitrate = static_cast<int>(std::clamp<std::int64_t>(
        cfg.getint_or("Recorder", "bitrate", defaults::RECORDER_BITRATE), INT32_MIN, INT32_MAX));
    s.pre_roll_seconds = cfg.getfloat_or("Recorder", "pre_roll_seconds", defaults::RECORDER_PRE_ROLL_SECONDS);
    // nan or inf is replaced by the default here without a warning.
    if (!std::isfinite(s.pre_roll_seconds)) s.pre_roll_seconds = defaults::RECORDER_PRE_ROLL_SECONDS;
    return s;
}

// Keeps the values it applied in settings_automation_ and sets the mixer from that copy. Needs the
// mixer to exist, so build_objects calls it after making one.
void Session::apply_automation_settings() {
    settings_automation_ = automation_settings();
    const auto& s = settings_automation_;
    mixer_->set_auto_switch_interval(s.auto_switch_interval);
    mixer_->set_crossfade_enabled(s.crossfade_enabled);
    mixer_->set_crossfade_duration(s.crossfade_duration);
    mixer_->set_level_switch_enabled(s.level_switch_enabled);
    mixer_->set_level_threshold_db(s.level_threshold_db);
    mixer_->set_level_hysteresis_db(s.level_hysteresis_db);
    mixer_->set_level_hold_time(s.level_hold_time);
}

void Session::apply_recorder_settings() {
    const audio::RecorderSettings s = recorder_settings();
    if (recorder_) {
        recorder_->set_format(s.format);
        recorder_->set_bitrate(s.bitrate);
        // The bit depth is left alone during a recording, while the other values are handed over
        // at once. The mixer's configuration below gets the new depth either way.
        if (!recorder_->is_recording()) recorder_->set_bit_depth(s.bit_depth);
        recorder_->set_pre_roll_seconds(s.pre_roll_seconds);
    }
    mixer_->set_recorder_config(s);
}

// Returns false only when a running stream had to be restarted and did not start; with no stream
// running the new settings are stored and the result is true.
bool Session::apply_streaming_settings() {
    const auto& cfg = *config_;
    const bool auto_reconnect = cfg.getboolean_or("Streaming", "auto_reconnect", defaults::STREAM_AUTO_RECONNECT);
    const int wait = static_cast<int>(std::clamp<std::int64_t>(
        cfg.getint_or("Streaming", "reconnect_wait", defaults::STREAM_RECONNECT_WAIT), INT32_MIN, INT32_MAX));
    for (const auto& deck : mixer_->deck_snapshot()) {
        // Only internet-stream readers have reconnection settings; sound-card inputs are passed over.
        if (auto reader = std::dynamic_pointer_cast<audio::StreamHandler>(deck->stream_handler()))
            reader->set_reconnect_settings(auto_reconnect, wait);
    }
    // Noted before stopping, since it decides whether to start again. The stream is stopped around
    // the update, so the new settings take hold with the restart.
    const bool was_streaming = streamer_->is_streaming();
    if (was_streaming) streamer_->stop_streaming(false);
    streamer_->update_config(streaming_settings());
    if (was_streaming) return streamer_->start_streaming();
    return true;
}

void Session::apply_tts_settings() {
    const auto& cfg = *config_;
    tts_->tts_enabled = cfg.getboolean_or("TTS", "tts_enabled", defaults::TTS_ENABLED);
    tts_->configure(cfg.get("TTS", "tts_engine", ""), cfg.get("TTS", "tts_voice", ""),
                    static_cast<int>(std::clamp<std::int64_t>(cfg.getint_or("TTS", "tts_rate", defaults::TTS_RATE),
                                                              INT32_MIN, INT32_MAX)),
                    static_cast<int>(std::clamp<std::int64_t>(
                        cfg.getint_or("TTS", "tts_volume", defaults::TTS_VOLUME), INT32_MIN, INT32_MAX)));
}

// --- projects ----------------------------------------------------------------------------------------

config::ProjectSettings Session::read_project(const std::filesystem::path& path) const {
    // The headless player keeps the settings' automation values for keys the project lacks.
    config::MixerSettings base;
    // Otherwise the base keeps the defaults of MixerSettings for keys that the project leaves out.
    if (options_.missing_project_keys == MissingProjectKey::Settings) base = automation_settings();
    return config::ProjectManager::read_project(path, base);
}

// Playback stops before the decks are replaced, and the active deck is set afterwards because its
// index refers to the new decks. Automation comes from the configuration again, so values of an
// earlier project do not linger. Without a deck count the configured one is used.
void Session::reset_to_defaults(std::optional<int> deck_count) {
    mixer_->stop_all();
    mixer_->replace_decks(deck_count.value_or(config_->get_deck_count()));
    mixer_->load_master_effects_dict({});
    mixer_->set_master_volume(defaults::MASTER_VOLUME);
    mixer_->set_mode(config::MODE_MIXER);
    mixer_->set_active_deck(0);
    apply_automation_settings();
}

// Names the stage reached when memory runs out, as build() does. Nothing is rolled back: the mixer
// keeps what was applied up to that point.
ProjectLoadReport Session::apply_project(const config::ProjectSettings& project) {
    std::string stage = "the mixer settings";
    try {
        return apply_project_data(project, stage);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("out of memory while loading " + stage);
    }
}

ProjectLoadReport Session::apply_project_data(const config::ProjectSettings& project, std::string& stage) {
    ProjectLoadReport report;
    // A project without a count gets as many decks as it has sections: three sections make three
    // decks.
    const int deck_count =
        static_cast<int>(project.deck_count.value_or(static_cast<std::int64_t>(project.decks.size())));

    // Read (over the right fallbacks) by read_project; only the mode is checked here.
    config::MixerSettings settings = project.mixer.value_or(config::MixerSettings{});
    if (!config::MixerSettings::known_mode(settings.mode)) {
        warn("Unknown mixer mode '" + settings.mode + "' in the project; using mixer");
        settings.mode = config::MODE_MIXER;
    }

    // Up to here the mixer is untouched; from here on the previous decks are gone.
    reset_to_defaults(deck_count);
    // Without a mixer section the reset values stand. Applying the plain settings object would
    // overwrite the configured automation with type defaults.
    if (project.mixer) mixer_->apply_values(settings);

    // Asked of the mixer, not taken from deck_count, so the loops stay within the decks that
    // exist. Six sections with four decks apply positions 0 to 3 and pass over the rest.
    const int count = mixer_->num_decks();
    for (int i = 0; i < static_cast<int>(project.decks.size()) && i < count; ++i) {
        const config::DeckSection& section = project.decks[static_cast<std::size_t>(i)];
        // An empty section adds nothing to the report, so an entry's index there can differ from
        // its deck number; result.position holds the deck's own.
        if (section.empty()) continue;
        const auto deck = mixer_->get_deck(i);
        if (!deck) continue;
        stage = "Deck " + std::to_string(i + 1);
        DeckLoadResult result;
        result.position = i;
        result.deck = deck;
        if (section.error) {
            // Told as the deck tells a record it refuses; nothing of the section is applied.
            deck_log().error("Error loading deck from dict: {}", section.error->what());
            result.outcome = DeckLoadResult::Outcome::FailedToLoad;
            if (options_.decode_on_load) deck->unload();
            report.decks.push_back(std::move(result));
            continue;
        }
        // Relies on a section that is neither empty nor in error holding settings.
        const config::DeckSettings& deck_settings = *section.settings;
        // The report names the source as the project gives it.
        result.soundcard_input = deck_settings.shape == config::DeckSettings::Shape::SoundcardInput;
        result.source = result.soundcard_input ? deck_settings.soundcard_device_name : deck_settings.file.value_or("");
        const bool local_file = !result.soundcard_input && !result.source.empty() && !is_url(result.source);
        // Checked before the deck takes the settings but acted on afterwards, so the deck still
        // receives its path and other values and can be saved with them.
        if (local_file) result.source_check = check_local_file(result.source);
        if (deck_settings.intro_file && !deck_settings.intro_file->empty()) {
            result.intro = *deck_settings.intro_file;
            // A bad intro is reported and logged, but does not change the deck's outcome: the main
            // source may still play.
            result.intro_check = check_local_file(result.intro);
            // The headless player decodes before it plays: an intro that does not read is told now.
            if (!result.intro_check && options_.decode_on_load && !engine_->get_audio_duration(result.intro))
                result.intro_check = {FileProblem::NotAudio};
            if (result.intro_check)
                deck_log().warning("Deck {}: intro {} cannot be played: {}", deck->deck_id(), result.intro,
                                   file_problem_text(result.intro_check));
        }
        if (!deck->apply(deck_settings)) {
            result.outcome = DeckLoadResult::Outcome::FailedToLoad;
            // A deck that cannot play is not started later: it would hold the player open for ever.
            if (options_.decode_on_load) deck->unload();
            report.decks.push_back(std::move(result));
            continue;
        }
        // Copied now because the failure branch below still needs it for the report. It is the
        // deck's own view of its source after apply().
        const auto path = deck->file_path();
        const bool has_source = (path && !path->empty()) || deck->is_soundcard_input();
        // Comes before the decoding branch, so that ensure_deck_loaded() is not asked to open a
        // file that failed its check.
        if (local_file && result.source_check) {
            // A folder, pipe or device where a file is expected: never opened, refused with its reason.
            deck_log().error("Deck {}: {}: {}", deck->deck_id(), result.source, file_problem_text(result.source_check));
            if (options_.decode_on_load) {
                result.outcome = DeckLoadResult::Outcome::FailedToDecode;
                deck->unload();
            } else {
                result.outcome = DeckLoadResult::Outcome::FailedToLoad;
                deck->mark_decode_failed();  // keeps its path, so the project is saved unchanged
            }
        } else if (!has_source) {
            result.outcome = DeckLoadResult::Outcome::IntroOnly;
        } else if (options_.decode_on_load && !mixer_->ensure_deck_loaded(*deck)) {
            result.outcome = DeckLoadResult::Outcome::FailedToDecode;
            if (deck->is_soundcard_input()) {
                // Read before unload() below, while the deck still has its source. The report then
                // names the device the deck used.
                result.source = deck->soundcard_device_name().value_or("");
            } else {
                result.source = path.value_or("");
                // A stream that fails gets no file problem, since NotAudio describes the contents
                // of a local file.
                if (!deck->is_stream()) result.source_check = {FileProblem::NotAudio};
            }
            deck->unload();
        } else {
            // Without decode_on_load this means the settings were accepted and the local file
            // passed its check; nothing has been decoded yet.
            result.outcome = DeckLoadResult::Outcome::Loaded;
            ++report.loaded_count;
        }
        report.decks.push_back(std::move(result));
    }

    stage = "the effects";
    // Called after a chain has been applied, so it lists what the new chain lacks. Position -1
    // stands for the master chain, 0 and up for a deck.
    auto note_missing = [&report](const audio::EffectChain* chain, int position) {
        if (!chain) return;
        for (auto& path : chain->missing_plugins()) report.missing_plugins.push_back({position, std::move(path)});
    };
    if (const config::EffectsSection& master = project.master_effects; !master.empty()) {
        if (master.error) {
            // The chain then stays as reset_to_defaults() left it, and the load goes on.
            mixer_log().error("Error loading master effects: {}", master.error->what());
        } else {
            mixer_->master_effects().apply(*master.settings);
        }
        // Taken from what the section reported, so it is filled in even when the section could not
        // be applied.
        report.master_effects_enabled = master.reported_enabled;
        note_missing(&mixer_->master_effects(), -1);
    }
    // Runs over the decks regardless of their outcome above, so one that failed to load still gets
    // its effects.
    for (int i = 0; i < static_cast<int>(project.deck_effects.size()) && i < count; ++i) {
        const config::EffectsSection& section = project.deck_effects[static_cast<std::size_t>(i)];
        if (section.empty()) continue;
        const auto deck = mixer_->get_deck(i);
        if (!deck) continue;
        if (audio::EffectChain* chain = deck->effects()) {
            if (section.error) {
                deck_log().error("Error loading effects for Deck {}: {}", deck->deck_id(), section.error->what());
            } else {
                chain->apply(*section.settings);
            }
        }
        if (section.reported_enabled) report.deck_effects_enabled.push_back(i);
        note_missing(deck->effects(), i);
    }

    // Set last, once decks and effects are in place. It also covers a project without a mixer
    // section, where apply_values() did not run.
    mixer_->set_mode(settings.mode);
    report.mode = settings.mode;
    return report;
}

// The file is read completely before anything is applied, so a project that cannot be read leaves
// the running mixer as it was.
ProjectLoadReport Session::load_project(const std::filesystem::path& path) { return apply_project(read_project(path)); }

// Collects the live state in the form that apply_project() takes. One pass over a snapshot of the
// decks fills both lists, so index i means the same deck in each.
config::ProjectSettings Session::project_settings() const {
    config::ProjectSettings project;
    project.mixer = mixer_->settings();
    project.master_effects.settings = mixer_->master_effects().settings();
    project.master_effects.reported_enabled = project.master_effects.settings->enabled;
    for (const auto& deck : mixer_->deck_snapshot()) {
        project.decks.push_back({deck->settings(), std::nullopt});
        // Added even for a deck without a chain; leaving it out would shift the effects of later
        // decks by one.
        auto& chain = project.deck_effects.emplace_back();
        if (const audio::EffectChain* effects = deck->effects()) {
            chain.settings = effects->settings();
            chain.reported_enabled = chain.settings->enabled;
        }
    }
    return project;
}

void Session::save_project(const std::filesystem::path& path) const {
    config::ProjectManager::save_project(path, project_settings());
}

// --- shutdown ----------------------------------------------------------------------------------------

void Session::shutdown() {
    if (shut_down_) return;
    // Set before the work, so that a later call, such as the destructor's after an explicit
    // shutdown, does not repeat it.
    shut_down_ = true;
    // Goes in reverse of the build: speech, which the mixer was given, then the mixer, then the
    // engine's stream that it was built on.
    if (tts_) tts_->shutdown();
    if (mixer_) mixer_->cleanup();
    if (engine_) engine_->stop_stream();
}

}  // namespace zentavo::session
