// One running player: the settings store, the audio engine, the master recorder, the live
// streamer, the mixer with its decks and the speech manager, built in that order and torn down in
// reverse (speech first, then the mixer's clean-up, then the master output). Both programs sit on
// it: the headless player and the window. A project is read, applied and saved through one path,
// and settings changes reach the running objects through the apply_* operations.
// Threads: every operation runs on the owner's thread (the window's GUI thread or the
// command-line player's main thread); the objects it hands out keep their own thread contracts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "config/mixer_settings.h"
#include "config/project_settings.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::config {
class ConfigManager;
}
namespace zentavo::audio {
class AudioEngine;
class AudioHost;
class Clock;
class Recorder;
class IcecastStreamer;
class Mixer;
class Deck;
struct RecorderSettings;
struct StreamingSettings;
}  // namespace zentavo::audio

namespace zentavo::session {

/// Where a project's mixer record takes a value for a key it lacks.
enum class MissingProjectKey {
    Default,   ///< the table's default (the window: a project without the key gets the default)
    Settings,  ///< the value the session took from the settings' Automation section (the headless player)
};

/// What a program passes in: its own fallbacks where the programs differ, and test seams.
struct SessionOptions {
    /// Audio/sample_rate when config.ini lacks it (the window reads 44100).
    int sample_rate_fallback = config::defaults::SAMPLE_RATE;
    /// Streaming/queue_blocks when config.ini lacks it (the headless player reads 64).
    int queue_blocks_fallback = 128;
    /// Whether a master recorder is made (the headless player records nothing).
    bool master_recorder = true;
    /// Where a project's mixer record takes a missing key from.
    MissingProjectKey missing_project_keys = MissingProjectKey::Default;
    /// Decode every file deck while the project is applied and unload every deck that cannot
    /// play, so that nothing holds playback open (the headless player); otherwise decks are
    /// decoded when first played and a failed deck keeps its state for the program to show.
    bool decode_on_load = false;
    /// An Audio value that does not read (or is out of range) is replaced by its default, and a
    /// stored output device that cannot be opened by the null device, each told through
    /// on_warning; the settings file keeps the stored text (the window, so that Options can mend
    /// it). Otherwise such a value raises SessionError (the headless player).
    bool replace_unusable_audio_settings = false;

    /// The settings file; empty: config.ini in the settings folder.
    std::optional<std::filesystem::path> config_path;
    /// Audio host and clock of the engine; null: PortAudio and the monotonic clock.
    std::shared_ptr<audio::AudioHost> audio_host;
    std::shared_ptr<audio::Clock> clock;
    /// Options of the speech manager; empty: the platform's default strategy.
    std::optional<utils::TTSManager::Options> tts_options;

    /// Told about settings and project values the session could not use and replaced (a
    /// Streaming number that is text, an unknown mode), besides the log's warning. Called on
    /// the owner's thread during construction and the apply operations.
    std::function<void(const std::string& message)> on_warning;
};

/// A session that could not be built. `kind` tells the program which line to print.
class SessionError : public std::runtime_error {
public:
    enum class Kind {
        InvalidAudioSetting,  ///< an Audio value that is not a number, or one no device can run
        EngineFailure,        ///< the engine or the master output could not be made
    };
    SessionError(Kind kind, const std::string& cause) : std::runtime_error(cause), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

/// Why a local file a project names cannot be used as audio.
enum class FileProblem {
    None,        ///< a regular file this process may read (whether it decodes is known only when decoded)
    Missing,     ///< nothing at the path
    Folder,
    NamedPipe,   ///< opening it would wait for a writer
    Device,      ///< a character or block device
    Socket,
    Special,     ///< any other kind of file
    Empty,       ///< a regular file of no bytes (also what the kernel's own files, such as /proc/kmsg, show)
    Unreadable,  ///< a regular file this process may not read (detail: the system's reason)
    NotAudio,    ///< a regular file that does not decode as audio
};

struct FileCheck {
    FileProblem problem = FileProblem::None;
    std::string detail = {};  ///< the system's reason for Unreadable
    explicit operator bool() const noexcept { return problem != FileProblem::None; }
};

/// What is at a local path, without opening it (a pipe or device is never opened).
FileCheck check_local_file(const std::string& path);
/// The check in the headless player's words: "file not found", "a named pipe (FIFO), not an
/// audio file", "cannot be read: Permission denied", "not an audio file that can be decoded".
std::string file_problem_text(const FileCheck& check);

/// What applying a project did with each deck record, for the program to report.
struct DeckLoadResult {
    enum class Outcome {
        Loaded,          ///< the deck has a source that is ready (or, without decode_on_load, opened)
        IntroOnly,       ///< the record holds only an intro clip; not counted as loaded
        FailedToLoad,    ///< the source could not be opened (missing file, input that does not open)
        FailedToDecode,  ///< the file opened but could not be decoded; the deck was unloaded
    };
    int position = 0;  ///< list position, counted from 0
    Outcome outcome = Outcome::Loaded;
    std::shared_ptr<audio::Deck> deck;
    /// The record's source: the file or URL, or the sound-card device name.
    std::string source;
    bool soundcard_input = false;
    /// Why a local source file was refused (None for a URL, a sound card or a file that is used).
    FileCheck source_check;
    /// The record's intro clip, and why it cannot be played (None when it can, or there is none).
    /// The deck keeps it, so the project is saved unchanged.
    std::string intro;
    FileCheck intro_check;
};

/// A plug-in slot of the project whose plug-in was not found (or did not load): the slot is kept
/// unresolved and saved back unchanged.
struct MissingPlugin {
    int position = -1;  ///< the deck's list position (from 0); -1 for the master chain
    std::string path;   ///< the plug-in's path as the slot resolved it
};

struct ProjectLoadReport {
    std::vector<DeckLoadResult> decks;  ///< one entry per non-empty deck record, in list order
    std::vector<MissingPlugin> missing_plugins;  ///< master chain first, then the decks in order
    int loaded_count = 0;               ///< decks with the outcome Loaded
    bool master_effects_enabled = false;
    std::vector<int> deck_effects_enabled;  ///< positions (from 0) whose chain record is enabled
    std::string mode;                       ///< the mode entered (an unknown mode becomes "mixer")
};

class Session {
public:
    /// Builds the objects in order: settings store, engine (Audio section), master recorder
    /// (Recorder section, unless options say none), streamer (Streaming section), mixer
    /// (General/deck_count decks; the master output starts at once), the Automation values, the
    /// speech manager (TTS section). Raises SessionError (an allocation failure names the object
    /// being made).
    explicit Session(SessionOptions options = {});
    /// shutdown().
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SessionOptions& options() const noexcept { return options_; }

    // --- the objects (owned for the whole run) ----------------------------------------------------
    config::ConfigManager& config() noexcept { return *config_; }
    audio::AudioEngine& engine() noexcept { return *engine_; }
    /// The master recorder, or null when the options asked for none.
    audio::Recorder* recorder() noexcept { return recorder_.get(); }
    audio::IcecastStreamer& streamer() noexcept { return *streamer_; }
    audio::Mixer& mixer() noexcept { return *mixer_; }
    utils::TTSManager& tts() noexcept { return *tts_; }

    // --- settings read as records ------------------------------------------------------------------
    /// The seven automation values from the Automation section (a value that does not parse
    /// falls back with a warning).
    config::MixerSettings automation_settings() const;
    /// The live stream's settings from the Streaming section (text, nan or inf in a numeric key
    /// falls back to its default with a warning).
    audio::StreamingSettings streaming_settings() const;
    /// The settings of single-deck recorders from the Recorder section and the engine rate.
    audio::RecorderSettings recorder_settings() const;

    // --- settings changes ----------------------------------------------------------------------------
    /// Automation section → the mixer's seven values.
    void apply_automation_settings();
    /// Recorder section → the master recorder and the mixer's deck-recorder settings.
    void apply_recorder_settings();
    /// Streaming section → stream decks' reconnection, the streamer's settings (a running stream
    /// is stopped without notice and started again). False when that restart failed.
    bool apply_streaming_settings();
    /// TTS section → the speech manager.
    void apply_tts_settings();

    // --- projects -----------------------------------------------------------------------------------
    /// Reads a project file into its settings, each section once; nothing changes. A Mixer key
    /// the file lacks takes its value as missing_project_keys says. Raises config::ProjectError
    /// for the file and config::SettingsError (an std::invalid_argument naming the key and the
    /// value) for a mixer value that cannot be converted.
    config::ProjectSettings read_project(const std::filesystem::path& path) const;
    /// Puts the session back to a new project: decks stopped and replaced (`deck_count`, else
    /// General/deck_count), master effects at their defaults, master volume 0.8, mode "mixer",
    /// deck 1 active, the automation values from the settings.
    void reset_to_defaults(std::optional<int> deck_count = std::nullopt);
    /// Resets (with the project's deck count) and applies a project: mixer values, decks, master
    /// and deck effects, then enters the project's mode. A deck or effects section that could not
    /// be read is logged as the deck or mixer logs a record it refuses (a deck then fails to
    /// load, a chain stays at its defaults). Raises std::runtime_error naming the deck or part
    /// being loaded when memory runs out.
    ProjectLoadReport apply_project(const config::ProjectSettings& project);
    /// read_project, then apply_project.
    ProjectLoadReport load_project(const std::filesystem::path& path);
    /// The running state as project settings (mixer, decks, master effects, deck effects).
    config::ProjectSettings project_settings() const;
    /// Writes project_settings() atomically. Raises config::ProjectError.
    void save_project(const std::filesystem::path& path) const;

    // --- shutdown -----------------------------------------------------------------------------------
    /// Speech shut down, the mixer cleaned up (deck recordings, live stream without notice,
    /// automation, multiroom, master output, decoded audio), the engine's stream stopped. Safe to
    /// call twice; the objects stay valid for queries.
    void shutdown();

private:
    void build();
    void build_objects(const char*& stage);
    ProjectLoadReport apply_project_data(const config::ProjectSettings& project, std::string& stage);
    void warn(const std::string& message) const;

    SessionOptions options_;
    std::unique_ptr<config::ConfigManager> config_;
    std::unique_ptr<audio::AudioEngine> engine_;
    std::unique_ptr<audio::Recorder> recorder_;
    std::unique_ptr<audio::IcecastStreamer> streamer_;
    std::unique_ptr<audio::Mixer> mixer_;
    std::unique_ptr<utils::TTSManager> tts_;
    config::MixerSettings settings_automation_;
    bool shut_down_ = false;
};

}  // namespace zentavo::session
