// The options dialog without the toolkit: the entries of every choice, the six pages' values read
// from the settings store, a baseline per page, the pages applied so far, the save rules, the
// restart reasons, the theme preview and its revert, and the spoken test with the speech state
// put back afterwards. The dialog copies its controls into `values` and back; everything else
// happens here.
// Threads: GUI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/core/output_device_row.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::config {
class ConfigManager;
}

namespace zentavo::gui {

class ThemeModel;

enum class OptionsPage : std::size_t { General, Audio, Automation, Recorder, Streaming, Tts };
inline constexpr std::size_t OPTIONS_PAGE_COUNT = 6;
/// The page names, row i of the category list being page i.
inline constexpr std::array<const char*, OPTIONS_PAGE_COUNT> OPTIONS_TAB_NAMES{
    "general", "audio", "automation", "recorder", "streaming", "tts"};
/// The category list's rows (translated when shown).
inline constexpr std::array<const char*, OPTIONS_PAGE_COUNT> OPTIONS_PAGE_TITLES{
    "General", "Audio", "Automation", "Recorder", "Streaming", "Text-to-Speech"};

const char* page_name(OptionsPage page);
std::optional<OptionsPage> page_from_name(std::string_view name);
inline constexpr std::array<OptionsPage, OPTIONS_PAGE_COUNT> ALL_OPTIONS_PAGES{
    OptionsPage::General, OptionsPage::Audio,     OptionsPage::Automation,
    OptionsPage::Recorder, OptionsPage::Streaming, OptionsPage::Tts};

/// The ranges of the spins.
namespace options_ranges {
inline constexpr int deck_count_min = 1, deck_count_max = 128;
inline constexpr int interval_min = 1, interval_max = 300;
inline constexpr double duration_min = 0.5, duration_max = 10.0, duration_step = 0.1;
inline constexpr int threshold_min = -60, threshold_max = 0;
inline constexpr int hysteresis_min = 0, hysteresis_max = 20;
inline constexpr int hold_time_min = 1, hold_time_max = 30;
inline constexpr int pre_roll_min = 0, pre_roll_max = 120;
inline constexpr int port_min = 1, port_max = 65535;
inline constexpr int reconnect_wait_min = 1, reconnect_wait_max = 60;
inline constexpr int tts_rate_min = 0, tts_rate_max = 100;
inline constexpr int tts_volume_min = -1, tts_volume_max = 100;
}  // namespace options_ranges

/// One entry of a choice: the text shown and the value stored.
struct ChoiceEntry {
    std::string label;
    std::string value;
    friend bool operator==(const ChoiceEntry&, const ChoiceEntry&) = default;
};

// Page values as the controls hold them: a choice by its selected position (-1 for none), a spin
// by its number, a check box by its state, a text field by its text exactly as typed.
struct GeneralValues {
    int language = 0;
    int deck_count = 10;
    int theme = 0;
    bool remember_last_project = false;
    friend bool operator==(const GeneralValues&, const GeneralValues&) = default;
};
struct AudioValues {
    int device = 0;
    int buffer_size = 2;
    int sample_rate = 0;
    friend bool operator==(const AudioValues&, const AudioValues&) = default;
};
struct AutomationValues {
    int switch_interval = 10;
    bool crossfade_enabled = true;
    double crossfade_duration = 2.0;
    bool level_switch_enabled = false;
    int level_threshold_db = -30;
    int level_hysteresis_db = 3;
    int level_hold_time = 3;
    friend bool operator==(const AutomationValues&, const AutomationValues&) = default;
};
struct RecorderValues {
    int format = 0;
    int bitrate = 4;
    int bit_depth = 0;
    int pre_roll_seconds = 30;
    std::string output_directory;
    friend bool operator==(const RecorderValues&, const RecorderValues&) = default;
};
struct StreamingValues {
    std::string server;
    int port = 8000;
    std::string mountpoint = "/stream";
    std::string credentials;
    int codec = 0;
    int bitrate = 3;
    std::string name = "Zentavo Live";
    std::string description;
    std::string genre;
    std::string url;
    bool is_public = false;
    bool connect_at_startup = false;
    bool auto_reconnect = true;
    int reconnect_wait = 5;
    friend bool operator==(const StreamingValues&, const StreamingValues&) = default;
};
struct TtsValues {
    bool enabled = false;
    int engine = 0;
    int voice = 0;
    int rate = 0;
    int volume = -1;
    friend bool operator==(const TtsValues&, const TtsValues&) = default;
};

struct OptionsValues {
    GeneralValues general;
    AudioValues audio;
    AutomationValues automation;
    RecorderValues recorder;
    StreamingValues streaming;
    TtsValues tts;
    friend bool operator==(const OptionsValues&, const OptionsValues&) = default;
};

/// The entries of every choice, fixed when the dialog is built (the voices change with the engine).
struct OptionsChoices {
    std::vector<ChoiceEntry> languages, themes, devices, buffer_sizes, sample_rates, formats, bitrates, bit_depths,
        stream_codecs, stream_bitrates, tts_engines;
    std::vector<std::string> tts_voices;
    /// True when the voice list is the single placeholder "(default)", which stores an empty name.
    bool voice_placeholder = true;
    /// "Note: Install FFmpeg for ... support." when FFmpeg is missing, empty otherwise.
    std::string ffmpeg_note;
};

/// The speech manager as the dialog uses it.
class OptionsSpeech {
public:
    virtual ~OptionsSpeech() = default;
    /// Enable flag, engine, voice, rate and volume, read together.
    virtual utils::SpeechSettings state() const = 0;
    virtual void configure(const std::string& engine, const std::string& voice, int rate, int volume) = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual void speak(const std::string& text) = 0;
    virtual std::vector<utils::EngineChoice> engines() = 0;
    virtual std::vector<std::string> voices(const std::string& engine) = 0;
    /// configure() with the four settings, then the enable flag.
    void restore(const utils::SpeechSettings& settings);
};

/// OptionsSpeech over the program's TTSManager (borrowed).
class TtsManagerSpeech : public OptionsSpeech {
public:
    explicit TtsManagerSpeech(utils::TTSManager& manager) : manager_(manager) {}
    utils::SpeechSettings state() const override { return manager_.settings(); }
    void configure(const std::string& engine, const std::string& voice, int rate, int volume) override {
        manager_.configure(engine, voice, rate, volume);
    }
    void set_enabled(bool enabled) override { manager_.tts_enabled = enabled; }
    void speak(const std::string& text) override { manager_.speak(text); }
    std::vector<utils::EngineChoice> engines() override { return manager_.get_available_engines(); }
    std::vector<std::string> voices(const std::string& engine) override;

private:
    utils::TTSManager& manager_;
};

/// The main window's side: its open project and the operations that put settings into effect.
class OptionsHost {
public:
    virtual ~OptionsHost() = default;
    virtual std::optional<std::string> current_project_file() const = 0;
    virtual void apply_audio_settings(const std::string& old_device) = 0;
    virtual void apply_recorder_settings() = 0;
    virtual void apply_streaming_settings() = 0;
    virtual void apply_tts_settings() = 0;
};

/// Where the lists come from, so any list can be used. A lister may throw; the error is logged
/// and the list is empty.
struct OptionsSources {
    /// Called at opening, on the GUI thread. Without it the devices come later, by
    /// set_output_devices() (the main window lists them on a thread of its own: listing opens
    /// the sound library and its devices, which can take seconds).
    std::function<std::vector<OutputDeviceRow>()> output_devices;
    std::function<std::vector<std::string>()> languages;
    /// Whether FFmpeg runs; nothing while its probe has not ended (every format is offered then,
    /// until set_ffmpeg_available() gives the answer).
    std::optional<bool> ffmpeg_available = true;
};

/// What a save brought: the restart reasons, or the error when the settings file was not written.
struct OptionsSaveResult {
    std::vector<std::string> reasons;
    std::string error;
    bool ok() const { return error.empty(); }
};

/// Streaming texts are stored without leading and trailing blanks.
std::string trim_blanks(std::string_view text);
/// The mountpoint as stored: trimmed, "/stream" when empty, "/" put in front when missing.
std::string normalize_mountpoint(std::string_view text);
/// "The following settings require restarting ...:\n\n" and the reasons joined by ", ";
/// empty without reasons.
std::string restart_message(const std::vector<std::string>& reasons);

class OptionsModel {
public:
    /// Reads every page from the store and takes the baselines. theme, speech and host may be
    /// null (nothing is previewed, spoken or put into effect then). All are borrowed.
    OptionsModel(config::ConfigManager& config, ThemeModel* theme, OptionsSpeech* speech, OptionsHost* host,
                 const OptionsSources& sources);

    const OptionsChoices& choices() const { return choices_; }
    /// The FFmpeg answer arrived after opening: the format entries and the FFmpeg note follow
    /// it, a format no longer offered becomes the first entry. True when the entries changed.
    bool set_ffmpeg_available(bool available);
    /// The output devices, listed after opening: the device entries are built anew, and the
    /// shown and the stored choice keep their device (a stored device no longer listed keeps an
    /// entry of its own, marked not available).
    void set_output_devices(const std::vector<OutputDeviceRow>& devices);
    /// What the controls hold; the dialog writes its controls here before each operation.
    OptionsValues values;

    /// The duration as its field reads its own text at the start (one decimal), for the value
    /// and the baseline, so an untouched field counts as unchanged.
    void settle_crossfade_duration(double shown) {
        values.automation.crossfade_duration = shown;
        baseline_.automation.crossfade_duration = shown;
    }

    // --- change tracking ---------------------------------------------------------------------
    std::optional<OptionsPage> shown_page() const { return shown_; }
    void set_shown_page(std::optional<OptionsPage> page) { shown_ = page; }
    bool has_changes(OptionsPage page) const;
    /// Apply is enabled exactly when the shown page differs from its baseline.
    bool apply_enabled() const { return shown_ && has_changes(*shown_); }
    /// A control of the shown page changed: a page that now differs leaves the applied pages.
    void control_changed();
    /// The theme choice changed: previews the selected theme (not saved), then tracks the change.
    void theme_changed();
    /// The engine choice changed: the voices of the selected engine (or the placeholder) become
    /// the voice entries with the first selected; then tracks the change.
    void tts_engine_changed();
    /// Speaks the test phrase with the page's speech values; the speech manager's earlier state
    /// is put back in every case.
    void test_voice();

    // --- saving ------------------------------------------------------------------------------
    /// Apply of the shown page (nothing without one).
    OptionsSaveResult apply();
    /// Saves the page, writes the file and puts the page into effect. When the file cannot be
    /// written, the page's keys are put back as they were, nothing is put into effect and the
    /// page does not count as applied.
    OptionsSaveResult apply_section(OptionsPage page);
    /// OK: saves every page that is neither applied nor unchanged and writes the file once (not
    /// at all when nothing changed). A failed write puts the keys back and answers the error.
    OptionsSaveResult ok();
    /// Cancel, Escape or close: the theme and the speech state of pages not applied go back.
    void cancel();

    /// The pages applied with Apply and not changed since ("general", ...).
    const std::set<std::string>& applied_sections() const { return applied_sections_; }
    /// The pages OK saved; the main window puts these into effect.
    const std::set<std::string>& saved_sections() const { return saved_sections_; }
    /// The output device in effect: the stored one at opening, replaced by each Apply of audio.
    const std::string& initial_device() const { return initial_device_; }
    const std::string& initial_theme() const { return initial_theme_; }
    const utils::SpeechSettings& initial_tts_state() const { return initial_tts_state_; }
    const OptionsValues& baseline() const { return baseline_; }

    // Single page savers (they set keys in the store and do not write the file).
    std::vector<std::string> _save_general();
    std::vector<std::string> _save_audio();
    void _save_automation();
    void _save_recorder();
    void _save_streaming();
    void _save_tts();

private:
    void read_values();
    void build_choices(const OptionsSources& sources);
    void build_formats(bool ffmpeg_available);
    /// `listed`: the devices are known (a stored device not among them is marked not available).
    void build_devices(const std::vector<OutputDeviceRow>& devices, bool listed);
    void fill_voices(const std::string& engine);
    std::vector<std::string> save_page(OptionsPage page);
    void put_into_effect(OptionsPage page);
    void rebase(OptionsPage page);
    void set_key(const char* section, const char* key, const std::string& text);
    void begin_changes() { undo_.clear(); }
    void roll_back();
    std::string write_error() const;
    std::string stored(const char* section, const char* key, const char* fallback) const;

    config::ConfigManager& config_;
    ThemeModel* theme_;
    OptionsSpeech* speech_;
    OptionsHost* host_;
    OptionsChoices choices_;
    OptionsValues baseline_;
    std::optional<OptionsPage> shown_ = OptionsPage::General;
    std::set<std::string> applied_sections_;
    std::set<std::string> saved_sections_;
    std::string initial_device_;
    std::string initial_theme_;
    utils::SpeechSettings initial_tts_state_;
    // Keys set since the last begin_changes() with their earlier text (none: absent).
    std::vector<std::pair<std::pair<std::string, std::string>, std::optional<std::string>>> undo_;
};

}  // namespace zentavo::gui
