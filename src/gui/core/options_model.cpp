/*
 * Holds the options dialog's state without its widgets: the choice lists, the edited values and
 * the baseline they are compared with. Most list controls are kept as positions, so the lists are
 * built before the stored settings are read, and positions are mapped again when a list changes.
 * Saving writes the keys of one page (apply) or of every changed page (ok) to the configuration,
 * noting the old text of each in undo_, and then saves the file once; a failed save rolls the keys
 * back. Pages already applied are remembered in applied_sections_, which ok skips and cancel
 * consults before it undoes the theme and speech previews.
 */
#include "gui/core/options_model.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/theme_model.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace r = options_ranges;

namespace {

utils::Logger& log() { return utils::get_logger("options"); }

std::string fill_named(const std::string& message, const char* name, const std::string& value) {
    try {
        // The message is a translated text known only at run time, hence fmt::runtime. A pattern
        // fmt rejects, for example one with a misspelt placeholder, must not break the dialog, so
        // the value is then appended after the raw message.
        return fmt::format(fmt::runtime(message), fmt::arg(name, value));
    } catch (const fmt::format_error&) {
        return message + " " + value;
    }
}

int clamp_int(std::int64_t value, int low, int high) {
    // Clamps while the value still has 64 bits; narrowing first could wrap a huge stored number
    // into the valid range.
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

/// The position of the entry whose value is `value`, or `otherwise`.
int position_of(const std::vector<ChoiceEntry>& entries, std::string_view value, int otherwise) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].value == value) return static_cast<int>(i);
    return otherwise;
}

/// The value behind a position; empty when it lies outside the list.
std::string value_at(const std::vector<ChoiceEntry>& entries, int position) {
    // Callers read the empty result as "no valid choice" and put their own default in its place.
    if (position < 0 || static_cast<std::size_t>(position) >= entries.size()) return {};
    return entries[static_cast<std::size_t>(position)].value;
}

std::vector<ChoiceEntry> number_entries(std::initializer_list<int> numbers, const char* suffix) {
    std::vector<ChoiceEntry> entries;
    // The suffix goes into the label only: 96 with " kbps" is shown as "96 kbps" and stored as
    // "96".
    for (int n : numbers) entries.push_back({std::to_string(n) + suffix, std::to_string(n)});
    return entries;
}

std::string decimal_text(std::int64_t n) { return std::to_string(n); }

}  // namespace

// The enum value is used as an index, so the pages must be declared in the same order as
// OPTIONS_TAB_NAMES. The name is also the key in applied_sections_ and saved_sections_.
const char* page_name(OptionsPage page) { return OPTIONS_TAB_NAMES[static_cast<std::size_t>(page)]; }

// The inverse of page_name; a name that matches no tab exactly gives no page.
std::optional<OptionsPage> page_from_name(std::string_view name) {
    for (std::size_t i = 0; i < OPTIONS_PAGE_COUNT; ++i)
        if (name == OPTIONS_TAB_NAMES[i]) return static_cast<OptionsPage>(i);
    return std::nullopt;
}

// Engine, voice, rate and volume are put back before speech is switched on or off, so it is not
// enabled with the settings of a test.
void OptionsSpeech::restore(const utils::SpeechSettings& settings) {
    configure(settings.engine_name, settings.voice_name, settings.rate, settings.volume);
    set_enabled(settings.tts_enabled);
}

// Only the voice names are kept, since the model stores and compares voices by name. An exception
// from the manager passes through; fill_voices catches it.
std::vector<std::string> TtsManagerSpeech::voices(const std::string& engine) {
    std::vector<std::string> names;
    for (const auto& voice : manager_.get_available_voices(engine)) names.push_back(voice.name);
    return names;
}

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    // For "  a b " the first and last kept characters are at 2 and 4, so 4 - 2 + 1 = 3 characters
    // remain: "a b". Blanks inside the text stay.
    return std::string(text.substr(first, last - first + 1));
}

// Gives a mount point that begins with a slash: " live " becomes "/live", "/live" stays as it is,
// and blank text becomes "/stream".
std::string normalize_mountpoint(std::string_view text) {
    std::string mount = trim_blanks(text);
    if (mount.empty()) return "/stream";
    if (mount.front() != '/') mount.insert(mount.begin(), '/');
    return mount;
}

std::string restart_message(const std::vector<std::string>& reasons) {
    // No reasons means no message, so the caller can test the text to decide whether to show
    // anything.
    if (reasons.empty()) return {};
    std::string text = utils::tr("The following settings require restarting the application to take effect:");
    text += "\n\n";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) text += ", ";
        text += reasons[i];
    }
    return text;
}

// ---------------------------------------------------------------------------------------------

OptionsModel::OptionsModel(config::ConfigManager& config, ThemeModel* theme, OptionsSpeech* speech,
                           OptionsHost* host, const OptionsSources& sources)
    : config_(config), theme_(theme), speech_(speech), host_(host) {
    // These starting values are kept apart from the baseline: the device is later handed to the
    // host as the previous one, and the theme and speech state are what cancel returns to.
    initial_device_ = config_.get("Audio", "output_device", "default");
    initial_theme_ = config_.get("General", "theme", "system");
    if (speech_) initial_tts_state_ = speech_->state();
    // The order matters: read_values turns stored texts into positions in the lists made here, and
    // the baseline is copied last so that a freshly opened dialog has no changes.
    build_choices(sources);
    read_values();
    baseline_ = values;
}

std::string OptionsModel::stored(const char* section, const char* key, const char* fallback) const {
    return config_.get(section, key, fallback);
}

// Fills every list except the voices, which depend on the chosen engine and follow in read_values.
// A source that is absent or throws costs only its own entries; the dialog still opens.
void OptionsModel::build_choices(const OptionsSources& sources) {
    auto& c = choices_;
    c.languages.push_back({utils::tr("System language"), utils::I18n::SYSTEM_LANGUAGE});
    std::vector<std::string> languages;
    if (sources.languages) {
        try {
            languages = sources.languages();
        } catch (const std::exception& e) {
            log().error("Error listing the interface languages: {}", e.what());
        }
    }
    for (const auto& code : languages) c.languages.push_back({config::language_display_name(code), code});

    c.themes = {{utils::tr("System"), "system"}, {utils::tr("Light"), "light"}, {utils::tr("Dark"), "dark"}};

    std::vector<OutputDeviceRow> devices;
    if (sources.output_devices) {
        try {
            devices = sources.output_devices();
        } catch (const std::exception& e) {
            log().error("Error querying audio devices: {}", e.what());
            devices.clear();
        }
    }
    // The flag tells whether a device source was given at all. Without one, a stored device must
    // not be labelled as unavailable merely because nobody has looked yet.
    build_devices(devices, static_cast<bool>(sources.output_devices));

    c.buffer_sizes = number_entries({512, 1024, 2048, 4096}, "");
    c.sample_rates = number_entries({44100, 48000}, "");
    // While FFmpeg is still being probed every format is offered, so a stored "mp3" is shown
    // (and kept by OK) rather than replaced by "wav".
    build_formats(sources.ffmpeg_available.value_or(true));
    c.bitrates = number_entries({64, 96, 128, 160, 192, 224, 256, 320}, " kbps");
    c.bit_depths = number_entries({16, 24, 32}, "");
    c.stream_codecs = {{"MP3", "mp3"}, {"OGG Vorbis", "ogg"}};
    c.stream_bitrates = number_entries({96, 128, 160, 192, 256, 320}, " kbps");

    std::vector<utils::EngineChoice> engines;
    if (speech_) {
        try {
            engines = speech_->engines();
        } catch (const std::exception& e) {
            log().error("Error listing the speech engines: {}", e.what());
        }
    }
    for (const auto& engine : engines) c.tts_engines.push_back({engine.label, engine.engine});
    // Keeps the list from being empty, so position 0, the fallback in read_values, exists.
    if (c.tts_engines.empty()) c.tts_engines.push_back({utils::tr("(none available)"), ""});
}

void OptionsModel::build_devices(const std::vector<OutputDeviceRow>& devices, bool listed) {
    auto& c = choices_;
    // Starts the list afresh, because set_output_devices calls this again later. The two fixed
    // entries keep positions 0 and 1, which makes 0 the system default for every fallback.
    c.devices = {{utils::tr("System Default"), "default"}, {utils::tr("No Output (Livestream Only)"), "null"}};
    for (const auto& device : devices) {
        // Devices without output channels cannot play anything and are not offered.
        if (device.channels <= 0) continue;
        c.devices.push_back({device.display_name.empty() ? device.name : device.display_name,
                             std::to_string(device.index)});
    }
    // A stored device that is not among today's entries keeps an entry of its own, so that the
    // dialog neither hides nor replaces it; while the devices are not listed yet it is shown as
    // stored.
    const std::string stored_device = config_.get("Audio", "output_device", "default");
    // Listed devices carry their index as the value, so a setting stored by name finds no match
    // and gets its own entry. With device 3 named "pulse", a stored "pulse" is added under that
    // plain name; a stored "7" with no device 7 is added as "7 (not available)". Blank settings
    // get no entry and fall back to position 0.
    if (!trim_blanks(stored_device).empty() && position_of(c.devices, stored_device, -1) < 0) {
        bool present = !listed;
        for (const auto& device : devices) present = present || (device.channels > 0 && device.name == stored_device);
        c.devices.push_back(
            {present ? stored_device : fill_named(utils::tr("{name} (not available)"), "name", stored_device),
             stored_device});
    }
}

void OptionsModel::set_output_devices(const std::vector<OutputDeviceRow>& devices) {
    // Both values are read before the rebuild, since the positions mean nothing in the new list.
    // Say "5" was stored and stood alone at position 2; once devices 3 and 5 are listed it moves
    // to position 3, in the value and the baseline alike. Mapping only one of them would make
    // has_changes report an edit the user never made.
    const std::string shown = value_at(choices_.devices, values.audio.device);
    const std::string stored = value_at(choices_.devices, baseline_.audio.device);
    build_devices(devices, true);
    values.audio.device = position_of(choices_.devices, shown, 0);
    baseline_.audio.device = position_of(choices_.devices, stored, 0);
}

void OptionsModel::build_formats(bool ffmpeg_available) {
    auto& c = choices_;
    c.formats.clear();
    c.ffmpeg_note.clear();
    // Formats marked native need no FFmpeg and remain in either case.
    for (const auto& format : config::RECORDING_FORMATS)
        if (ffmpeg_available || format.native) c.formats.push_back({format.name, format.key});
    if (!ffmpeg_available) {
        std::string names;
        // Names exactly the formats left out above, so the note and the list agree.
        for (const auto& format : config::RECORDING_FORMATS) {
            if (format.native) continue;
            if (!names.empty()) names += ", ";
            names += format.name;
        }
        c.ffmpeg_note = fill_named(utils::tr("Note: Install FFmpeg for {formats} support."), "formats", names);
    }
}

bool OptionsModel::set_ffmpeg_available(bool available) {
    const std::vector<ChoiceEntry> before = choices_.formats;
    const std::string chosen = value_at(before, values.recorder.format);
    const std::string base = value_at(before, baseline_.recorder.format);
    build_formats(available);
    // The same list means the positions still hold, so nothing is mapped and the caller learns
    // that there is nothing to refresh.
    if (choices_.formats == before) return false;
    // A format that is no longer offered falls back to the first entry, in the value and in
    // the baseline alike, as at opening.
    values.recorder.format = position_of(choices_.formats, chosen, 0);
    baseline_.recorder.format = position_of(choices_.formats, base, 0);
    return true;
}

// Replaces the voice list with the engine's own. When there is no speech, no voice or an error, a
// single "(default)" line stands in and voice_placeholder is set; saving and testing check that
// flag so the translated line is never taken for a voice name.
void OptionsModel::fill_voices(const std::string& engine) {
    choices_.tts_voices.clear();
    if (speech_) {
        try {
            choices_.tts_voices = speech_->voices(engine);
        } catch (const std::exception& e) {
            log().error("Error listing the voices of '{}': {}", engine, e.what());
            choices_.tts_voices.clear();
        }
    }
    choices_.voice_placeholder = choices_.tts_voices.empty();
    if (choices_.voice_placeholder) choices_.tts_voices.push_back(utils::tr("(default)"));
}

// Turns the stored settings into control values. Texts not found in a list fall back to a default
// position, and whole numbers for free entry are clamped to their control's range. Nothing is
// written back here, so an odd stored value stays in the configuration until its page is saved.
void OptionsModel::read_values() {
    const auto& c = choices_;
    // Each typed read falls back for its own control (with a warning in the log) when the stored
    // text does not read as its type.
    auto& g = values.general;
    g.language = position_of(c.languages, stored("General", "language", "system"), 0);
    g.deck_count = clamp_int(config_.getint_or("General", "deck_count", 10), r::deck_count_min, r::deck_count_max);
    g.theme = position_of(c.themes, stored("General", "theme", "system"), 0);
    g.remember_last_project = config_.getboolean_or("General", "remember_last_project", false);

    auto& a = values.audio;
    a.device = position_of(c.devices, stored("Audio", "output_device", "default"), 0);
    // The fallback 2 is the position of 2048 in the buffer list and has to follow if that list
    // changes.
    a.buffer_size = position_of(c.buffer_sizes, decimal_text(config_.getint_or("Audio", "buffer_size", 2048)), 2);
    a.sample_rate = position_of(c.sample_rates, decimal_text(config_.getint_or("Audio", "sample_rate", 44100)), 0);

    auto& m = values.automation;
    m.switch_interval =
        clamp_int(config_.getint_or("Automation", "switch_interval", 10), r::interval_min, r::interval_max);
    m.crossfade_enabled = config_.getboolean_or("Automation", "crossfade_enabled", true);
    m.crossfade_duration = std::clamp(config_.getfloat_or("Automation", "crossfade_duration", 2.0), r::duration_min,
                                      r::duration_max);
    m.level_switch_enabled = config_.getboolean_or("Automation", "level_switch_enabled", false);
    m.level_threshold_db =
        clamp_int(config_.getint_or("Automation", "level_threshold_db", -30), r::threshold_min, r::threshold_max);
    m.level_hysteresis_db =
        clamp_int(config_.getint_or("Automation", "level_hysteresis_db", 3), r::hysteresis_min, r::hysteresis_max);
    m.level_hold_time =
        clamp_int(config_.getint_or("Automation", "level_hold_time", 3), r::hold_time_min, r::hold_time_max);

    auto& rec = values.recorder;
    rec.format = position_of(c.formats, stored("Recorder", "format", "wav"), 0);
    // The fallback position is looked up, not fixed: a stored 100 is not offered, so "192" is
    // chosen, at position 4 here and at position 3 in the shorter streaming list.
    rec.bitrate = position_of(c.bitrates, decimal_text(config_.getint_or("Recorder", "bitrate", 192)),
                              position_of(c.bitrates, "192", 0));
    rec.bit_depth = position_of(c.bit_depths, decimal_text(config_.getint_or("Recorder", "bit_depth", 16)), 0);
    rec.pre_roll_seconds =
        clamp_int(config_.getint_or("Recorder", "pre_roll_seconds", 30), r::pre_roll_min, r::pre_roll_max);
    rec.output_directory = stored("Recorder", "output_directory", "");

    auto& s = values.streaming;
    s.server = stored("Streaming", "server", "");
    s.port = clamp_int(config_.getint_or("Streaming", "port", 8000), r::port_min, r::port_max);
    // Shown as stored; the leading slash is added only when the page is saved.
    s.mountpoint = stored("Streaming", "mountpoint", "/stream");
    s.credentials = stored("Streaming", "credentials", "");
    s.codec = position_of(c.stream_codecs, stored("Streaming", "codec", "mp3"), 0);
    s.bitrate = position_of(c.stream_bitrates, decimal_text(config_.getint_or("Streaming", "bitrate", 192)),
                            position_of(c.stream_bitrates, "192", 0));
    s.name = stored("Streaming", "name", "Zentavo Live");
    s.description = stored("Streaming", "description", "");
    s.genre = stored("Streaming", "genre", "");
    s.url = stored("Streaming", "url", "");
    s.is_public = config_.getboolean_or("Streaming", "public", false);
    s.connect_at_startup = config_.getboolean_or("Streaming", "connect_at_startup", false);
    s.auto_reconnect = config_.getboolean_or("Streaming", "auto_reconnect", true);
    s.reconnect_wait = clamp_int(config_.getint_or("Streaming", "reconnect_wait", 5), r::reconnect_wait_min,
                                 r::reconnect_wait_max);

    auto& t = values.tts;
    t.enabled = config_.getboolean_or("TTS", "tts_enabled", false);
    t.engine = position_of(c.tts_engines, stored("TTS", "tts_engine", ""), 0);
    // The voices belong to the engine, so its position must be set before the list is filled and
    // the stored voice looked up.
    fill_voices(value_at(c.tts_engines, t.engine));
    t.voice = 0;
    const std::string voice = stored("TTS", "tts_voice", "");
    // A stored voice this engine does not have leaves position 0, the first in the list. The
    // placeholder is not searched, since its text is a label.
    if (!choices_.voice_placeholder) {
        const auto found = std::find(choices_.tts_voices.begin(), choices_.tts_voices.end(), voice);
        if (found != choices_.tts_voices.end()) t.voice = static_cast<int>(found - choices_.tts_voices.begin());
    }
    t.rate = clamp_int(config_.getint_or("TTS", "tts_rate", 0), r::tts_rate_min, r::tts_rate_max);
    t.volume = clamp_int(config_.getint_or("TTS", "tts_volume", -1), r::tts_volume_min, r::tts_volume_max);
}

// --- change tracking ---------------------------------------------------------------------------

bool OptionsModel::has_changes(OptionsPage page) const {
    // Compares positions and raw control texts, not what would be stored. An added blank in a
    // streaming field therefore counts as a change although saving trims it.
    switch (page) {
        case OptionsPage::General: return !(values.general == baseline_.general);
        case OptionsPage::Audio: return !(values.audio == baseline_.audio);
        case OptionsPage::Automation: return !(values.automation == baseline_.automation);
        case OptionsPage::Recorder: return !(values.recorder == baseline_.recorder);
        case OptionsPage::Streaming: return !(values.streaming == baseline_.streaming);
        case OptionsPage::Tts: return !(values.tts == baseline_.tts);
    }
    return false;
}

void OptionsModel::control_changed() {
    // A page edited again after Apply loses its applied mark, so that ok saves it once more.
    // Returning to the applied values before any mark was lost leaves the mark in place.
    if (shown_ && has_changes(*shown_)) applied_sections_.erase(page_name(*shown_));
}

void OptionsModel::theme_changed() {
    // Previews the choice at once; nothing is stored until the page is saved, and cancel can go
    // back to initial_theme_.
    if (theme_) {
        const std::string theme = value_at(choices_.themes, values.general.theme);
        theme_->set_theme(theme.empty() ? "system" : theme, false);
    }
    // Names the General page directly instead of relying on shown_, so the mark is dropped
    // whichever page is shown.
    if (has_changes(OptionsPage::General)) applied_sections_.erase(page_name(OptionsPage::General));
}

void OptionsModel::tts_engine_changed() {
    fill_voices(value_at(choices_.tts_engines, values.tts.engine));
    // The old position pointed into the previous engine's list and could select an unrelated voice
    // or none.
    values.tts.voice = 0;
    control_changed();
}

// Speaks a sample with the values in the controls, saved or not, and then puts the previous speech
// state back. Neither the settings nor the edited values are touched.
void OptionsModel::test_voice() {
    if (!speech_) return;
    const utils::SpeechSettings before = speech_->state();
    try {
        const std::string engine = value_at(choices_.tts_engines, values.tts.engine);
        std::string voice;
        const int v = values.tts.voice;
        // With the placeholder, or a position outside the list, the voice name stays empty.
        if (!choices_.voice_placeholder && v >= 0 && static_cast<std::size_t>(v) < choices_.tts_voices.size())
            voice = choices_.tts_voices[static_cast<std::size_t>(v)];
        speech_->configure(engine, voice, values.tts.rate, values.tts.volume);
        speech_->set_enabled(true);
        speech_->speak(utils::tr("Test announcement: Deck 1"));
    } catch (const std::exception& e) {
        log().error("Test voice failed: {}", e.what());
    } catch (...) {
        log().error("Test voice failed");
    }
    // Runs after a failed test too, since the engine may already have been reconfigured by then.
    // It has its own try block because restoring can throw as well.
    try {
        speech_->restore(before);
    } catch (const std::exception& e) {
        log().error("Could not restore the speech settings: {}", e.what());
    }
}

// --- saving ------------------------------------------------------------------------------------

void OptionsModel::set_key(const char* section, const char* key, const std::string& text) {
    // The old text must be read before it is overwritten. A key that did not exist is noted as
    // having no value, which differs from an empty text when rolling back.
    undo_.push_back({{section, key}, config_.get(section, key)});
    config_.set_text(section, key, text);
}

void OptionsModel::roll_back() {
    // Goes backwards so that the oldest text wins if a key was written twice: for a value that
    // went a, b, c the list holds a, b, and the rollback writes b and then a. Keys that did not
    // exist before are removed again.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        const auto& [where, before] = *it;
        if (before)
            config_.set_text(where.first, where.second, *before);
        else
            config_.remove_option(where.first, where.second);
    }
    undo_.clear();
}

std::string OptionsModel::write_error() const {
    return fill_named(utils::tr("The settings could not be saved to {path}. They were not changed."), "path",
                      config_.config_path().string());
}

std::vector<std::string> OptionsModel::_save_general() {
    const auto& g = values.general;
    // Read before the first set_key, because the comparison at the end needs the texts as they
    // were.
    const std::string language_before = stored("General", "language", "system");
    const std::string decks_before = stored("General", "deck_count", "10");
    const std::string language = value_at(choices_.languages, g.language);
    set_key("General", "language", language.empty() ? "system" : language);
    set_key("General", "deck_count", std::to_string(g.deck_count));
    const std::string theme = value_at(choices_.themes, g.theme);
    set_key("General", "theme", theme.empty() ? "system" : theme);
    set_key("General", "remember_last_project", g.remember_last_project ? "True" : "False");
    if (!g.remember_last_project) {
        set_key("General", "last_project_file", "");
    } else if (host_) {
        if (auto project = host_->current_project_file(); project && !project->empty())
            set_key("General", "last_project_file", *project);
    }
    std::vector<std::string> reasons;
    // Compares stored texts, so only a real difference asks for a restart. With no deck count
    // stored, the fallback "10" on both sides means that saving 10 gives no reason. The theme
    // gives none either, as it is already previewed.
    if (stored("General", "language", "system") != language_before) reasons.push_back(utils::tr("Language"));
    if (stored("General", "deck_count", "10") != decks_before) reasons.push_back(utils::tr("Initial number of decks"));
    return reasons;
}

std::vector<std::string> OptionsModel::_save_audio() {
    const auto& a = values.audio;
    // Buffer size and sample rate are compared as stored texts and reported for a restart; the
    // device is not, because put_into_effect hands it to the host.
    const std::string buffer_before = stored("Audio", "buffer_size", "2048");
    const std::string rate_before = stored("Audio", "sample_rate", "44100");
    const std::string device = value_at(choices_.devices, a.device);
    set_key("Audio", "output_device", device.empty() ? "default" : device);
    const std::string buffer = value_at(choices_.buffer_sizes, a.buffer_size);
    set_key("Audio", "buffer_size", buffer.empty() ? "2048" : buffer);
    const std::string rate = value_at(choices_.sample_rates, a.sample_rate);
    set_key("Audio", "sample_rate", rate.empty() ? "44100" : rate);
    std::vector<std::string> reasons;
    if (stored("Audio", "buffer_size", "2048") != buffer_before) reasons.push_back(utils::tr("Buffer size"));
    if (stored("Audio", "sample_rate", "44100") != rate_before) reasons.push_back(utils::tr("Sample rate"));
    return reasons;
}

void OptionsModel::_save_automation() {
    const auto& m = values.automation;
    set_key("Automation", "switch_interval", std::to_string(m.switch_interval));
    set_key("Automation", "crossfade_enabled", m.crossfade_enabled ? "True" : "False");
    set_key("Automation", "crossfade_duration",
            config::format_decimal(std::clamp(m.crossfade_duration, r::duration_min, r::duration_max)));
    set_key("Automation", "level_switch_enabled", m.level_switch_enabled ? "True" : "False");
    set_key("Automation", "level_threshold_db", std::to_string(m.level_threshold_db));
    set_key("Automation", "level_hysteresis_db", std::to_string(m.level_hysteresis_db));
    set_key("Automation", "level_hold_time", std::to_string(m.level_hold_time));
}

void OptionsModel::_save_recorder() {
    const auto& rec = values.recorder;
    // A position outside its list, such as -1 for no selection, gives an empty text and is stored
    // as the default. Bitrate and bit depth below work the same way.
    const std::string format = value_at(choices_.formats, rec.format);
    set_key("Recorder", "format", format.empty() ? "wav" : format);
    const std::string bitrate = value_at(choices_.bitrates, rec.bitrate);
    set_key("Recorder", "bitrate", bitrate.empty() ? "192" : bitrate);
    const std::string depth = value_at(choices_.bit_depths, rec.bit_depth);
    set_key("Recorder", "bit_depth", depth.empty() ? "16" : depth);
    set_key("Recorder", "pre_roll_seconds", std::to_string(rec.pre_roll_seconds));
    set_key("Recorder", "output_directory", rec.output_directory);
}

// Free texts are trimmed on their way to the settings only; the edited values keep what was typed.
// The mount point also gets its leading slash here.
void OptionsModel::_save_streaming() {
    const auto& s = values.streaming;
    set_key("Streaming", "server", trim_blanks(s.server));
    set_key("Streaming", "port", std::to_string(s.port));
    set_key("Streaming", "mountpoint", normalize_mountpoint(s.mountpoint));
    set_key("Streaming", "credentials", trim_blanks(s.credentials));
    const std::string codec = value_at(choices_.stream_codecs, s.codec);
    set_key("Streaming", "codec", codec.empty() ? "mp3" : codec);
    const std::string bitrate = value_at(choices_.stream_bitrates, s.bitrate);
    set_key("Streaming", "bitrate", bitrate.empty() ? "192" : bitrate);
    set_key("Streaming", "name", trim_blanks(s.name));
    set_key("Streaming", "description", trim_blanks(s.description));
    set_key("Streaming", "genre", trim_blanks(s.genre));
    set_key("Streaming", "url", trim_blanks(s.url));
    set_key("Streaming", "public", s.is_public ? "True" : "False");
    set_key("Streaming", "connect_at_startup", s.connect_at_startup ? "True" : "False");
    set_key("Streaming", "auto_reconnect", s.auto_reconnect ? "True" : "False");
    set_key("Streaming", "reconnect_wait", std::to_string(s.reconnect_wait));
}

void OptionsModel::_save_tts() {
    const auto& t = values.tts;
    set_key("TTS", "tts_enabled", t.enabled ? "True" : "False");
    set_key("TTS", "tts_engine", value_at(choices_.tts_engines, t.engine));
    // Stays empty for the placeholder, so the translated "(default)" line never ends up in the
    // settings.
    std::string voice;
    if (!choices_.voice_placeholder && t.voice >= 0 && static_cast<std::size_t>(t.voice) < choices_.tts_voices.size())
        voice = choices_.tts_voices[static_cast<std::size_t>(t.voice)];
    set_key("TTS", "tts_voice", voice);
    set_key("TTS", "tts_rate", std::to_string(t.rate));
    set_key("TTS", "tts_volume", std::to_string(t.volume));
}

// Only changes the configuration object and fills undo_. The caller must follow with
// config_.save() and call roll_back when that fails. General and Audio alone can return reasons
// for a restart.
std::vector<std::string> OptionsModel::save_page(OptionsPage page) {
    switch (page) {
        case OptionsPage::General: return _save_general();
        case OptionsPage::Audio: return _save_audio();
        case OptionsPage::Automation: _save_automation(); break;
        case OptionsPage::Recorder: _save_recorder(); break;
        case OptionsPage::Streaming: _save_streaming(); break;
        case OptionsPage::Tts: _save_tts(); break;
    }
    return {};
}

// Tells the host to take up a page's settings. It reads nothing from the model but the previous
// device, so the settings must be saved before it is called.
void OptionsModel::put_into_effect(OptionsPage page) {
    if (!host_) return;
    switch (page) {
        case OptionsPage::General:
        case OptionsPage::Automation:
            break;  // the theme is previewed; the rest takes effect at the next start or project
        case OptionsPage::Audio: host_->apply_audio_settings(initial_device_); break;
        case OptionsPage::Recorder: host_->apply_recorder_settings(); break;
        case OptionsPage::Streaming: host_->apply_streaming_settings(); break;
        case OptionsPage::Tts: host_->apply_tts_settings(); break;
    }
}

// Makes the current values the new comparison point, after which has_changes is false for this
// page until the next edit. Other pages keep their unsaved changes.
void OptionsModel::rebase(OptionsPage page) {
    switch (page) {
        case OptionsPage::General: baseline_.general = values.general; break;
        case OptionsPage::Audio: baseline_.audio = values.audio; break;
        case OptionsPage::Automation: baseline_.automation = values.automation; break;
        case OptionsPage::Recorder: baseline_.recorder = values.recorder; break;
        case OptionsPage::Streaming: baseline_.streaming = values.streaming; break;
        case OptionsPage::Tts: baseline_.tts = values.tts; break;
    }
}

OptionsSaveResult OptionsModel::apply() {
    // Without a page on show there is nothing to apply, and the empty result carries neither
    // reasons nor an error.
    if (!shown_) return {};
    return apply_section(*shown_);
}

// Saves one page and puts it into effect right away. It writes the page whether or not it changed,
// since the caller asked for it.
OptionsSaveResult OptionsModel::apply_section(OptionsPage page) {
    OptionsSaveResult result;
    begin_changes();
    result.reasons = save_page(page);
    if (!config_.save()) {
        // The configuration goes back to its earlier texts, while the edited values, the baseline
        // and the applied marks stay as they were, so the user can try again. The reasons are
        // dropped because nothing was changed.
        roll_back();
        log().error("The {} settings were not applied: the settings file could not be written", page_name(page));
        return {{}, write_error()};
    }
    // The file now holds these texts; a later failed save must not roll them back.
    undo_.clear();
    put_into_effect(page);
    // Updated only after put_into_effect, which passes the old device to the host. Swapping the
    // two would hand over the new device as the previous one.
    if (page == OptionsPage::Audio) initial_device_ = stored("Audio", "output_device", "default");
    applied_sections_.insert(page_name(page));
    rebase(page);
    // Moves the point cancel returns to. Opened with "light" and applied as "dark", a later
    // preview of "system" is cancelled back to "dark", matching the settings.
    if (page == OptionsPage::General) initial_theme_ = stored("General", "theme", "system");
    // Taken after the host has applied the page, so a later cancel restores the speech state now
    // in use.
    if (page == OptionsPage::Tts && speech_) initial_tts_state_ = speech_->state();
    return result;
}

// Saves all pending pages with a single write of the file, so they succeed or fail together.
// Unlike apply_section it neither calls the host nor moves the baseline; it leaves the names of
// the saved pages in saved_sections_.
OptionsSaveResult OptionsModel::ok() {
    OptionsSaveResult result;
    std::set<std::string> saved;
    begin_changes();
    for (OptionsPage page : ALL_OPTIONS_PAGES) {
        // An applied page is already in the file, and an unchanged one is left out so its stored
        // texts are not rewritten with fallbacks. With Audio applied and Recorder edited, only
        // Recorder is written.
        if (applied_sections_.count(page_name(page)) || !has_changes(page)) continue;
        auto reasons = save_page(page);
        result.reasons.insert(result.reasons.end(), reasons.begin(), reasons.end());
        saved.insert(page_name(page));
    }
    if (saved.empty()) return result;  // nothing changed: nothing is written
    if (!config_.save()) {
        roll_back();
        return {{}, write_error()};
    }
    undo_.clear();
    // Set only after a successful save, so a failed one does not list pages that were rolled back.
    saved_sections_ = std::move(saved);
    return result;
}

// Undoes only what was previewed outside the model. Edited values never reached the configuration,
// so they need no undoing, and applied pages stay in effect.
void OptionsModel::cancel() {
    // A theme applied and not edited since is kept. If it was edited again the mark is gone, and
    // initial_theme_ already holds the applied theme.
    if (!applied_sections_.count(page_name(OptionsPage::General)) && theme_) theme_->set_theme(initial_theme_, false);
    if (!applied_sections_.count(page_name(OptionsPage::Tts)) && speech_) {
        // A speech engine that fails here is logged, so closing the dialog is not stopped by it.
        try {
            speech_->restore(initial_tts_state_);
        } catch (const std::exception& e) {
            log().error("Could not restore the speech settings: {}", e.what());
        }
    }
}

}  // namespace zentavo::gui
