/*
 * Builds the audio and speech services from the stored configuration and takes them down again.
 * The free functions turn configuration sections into settings, with a fallback for each absent
 * value, and the constructor applies them while it creates and connects the objects. The mixer
 * works with the engine, recorder and streamer that are owned here, so they have to outlive it.
 * The destructor runs clear_hooks, shutdown and release in that order, while a failed construction
 * goes straight to release.
 */
#include "gui/core/frame_services.h"

#include <exception>

#include "audio/engine/audio_engine.h"
#include "audio/mixer/mixer.h"
#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "config/config_manager.h"
#include "config/record.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::gui {

namespace {
utils::Logger& log() { return utils::get_logger("main_frame"); }
}  // namespace

audio::StreamingSettings streaming_settings_from_config(const config::ConfigManager& config) {
    // Serves as both the list of keys and their defaults: a key that is not in this table is not
    // read from the section, so a new streaming setting has to be added here as well.
    const config::Record fallbacks{
        {"server", std::string()},          {"port", std::int64_t{8000}},
        {"mountpoint", std::string("/stream")}, {"credentials", std::string()},
        {"codec", std::string("mp3")},      {"bitrate", std::int64_t{192}},
        {"name", std::string("Zentavo Live")}, {"description", std::string()},
        {"genre", std::string()},           {"url", std::string()},
        {"public", false},                  {"auto_reconnect", true},
        {"reconnect_wait", std::int64_t{5}}, {"queue_blocks", std::int64_t{128}},
        {"writer_poll_ms", std::int64_t{100}}, {"ffmpeg_close_timeout", 5.0},
        {"ffmpeg_loglevel", std::string("error")},
    };
    config::Record record;
    for (const auto& [key, fallback] : fallbacks) {
        // A stored value is passed on without conversion, so from_record receives a record in
        // which every key of the table is set.
        if (const auto stored = config.get("Streaming", key)) {
            record.set(key, *stored);
        } else {
            record.set(key, fallback);
        }
    }
    return audio::StreamingSettings::from_record(record);
}

audio::RecorderSettings recorder_settings_from_config(const config::ConfigManager& config, int sample_rate) {
    audio::RecorderSettings settings;
    // Taken from the caller instead of the Recorder section, so that the recorder runs at the same
    // rate as the engine.
    settings.sample_rate = sample_rate;
    settings.channels = 2;
    settings.bit_depth = static_cast<int>(config.getint_or("Recorder", "bit_depth", 16));
    settings.format = config.get("Recorder", "format", "wav");
    settings.bitrate = static_cast<int>(config.getint_or("Recorder", "bitrate", 192));
    settings.pre_roll_seconds = config.getfloat_or("Recorder", "pre_roll_seconds", 30.0);
    return settings;
}

void apply_tts_settings(const config::ConfigManager& config, utils::TTSManager& tts) {
    tts.tts_enabled = config.getboolean_or("TTS", "tts_enabled", false);
    tts.configure(config.get("TTS", "tts_engine", ""), config.get("TTS", "tts_voice", ""),
                  static_cast<int>(config.getint_or("TTS", "tts_rate", 0)),
                  static_cast<int>(config.getint_or("TTS", "tts_volume", -1)));
}

// Each key falls back on its own: a section that holds only switch_interval = 20 still gets a
// crossfade duration of 2.0 and a level threshold of -30.0.
void apply_automation_settings(const config::ConfigManager& config, audio::Mixer& mixer) {
    mixer.set_auto_switch_interval(static_cast<int>(config.getint_or("Automation", "switch_interval", 10)));
    mixer.set_crossfade_enabled(config.getboolean_or("Automation", "crossfade_enabled", true));
    mixer.set_crossfade_duration(config.getfloat_or("Automation", "crossfade_duration", 2.0));
    mixer.set_level_switch_enabled(config.getboolean_or("Automation", "level_switch_enabled", false));
    mixer.set_level_threshold_db(config.getfloat_or("Automation", "level_threshold_db", -30.0));
    mixer.set_level_hysteresis_db(config.getfloat_or("Automation", "level_hysteresis_db", 3.0));
    mixer.set_level_hold_time(config.getfloat_or("Automation", "level_hold_time", 3.0));
}

FrameServices::FrameServices(const ServiceHooks& hooks) {
    try {
        config_manager_ = std::make_unique<config::ConfigManager>();
        auto& config = *config_manager_;

        const int buffer_size = static_cast<int>(config.getint_or("Audio", "buffer_size", 2048));
        const int sample_rate = static_cast<int>(config.getint_or("Audio", "sample_rate", 44100));
        const std::string device = config.get("Audio", "output_device", "default");
        audio::DeviceSetting setting;
        // For "default" the setting stays default-constructed; any other text is handed to the
        // engine as the device.
        if (device != "default") setting = device;
        audio_engine_ = std::make_unique<audio::AudioEngine>(buffer_size, sample_rate, setting);

        const audio::RecorderSettings rec = recorder_settings_from_config(config, sample_rate);
        recorder_ = std::make_unique<audio::Recorder>(sample_rate, 2, rec.bit_depth, rec.format, rec.bitrate,
                                                      rec.pre_roll_seconds);
        recorder_->set_on_recording_started(hooks.on_recording_started);
        recorder_->set_on_recording_stopped(hooks.on_recording_stopped);

        streamer_ = std::make_unique<audio::IcecastStreamer>(sample_rate, 2, streaming_settings_from_config(config));
        streamer_->set_on_streaming_started(hooks.on_streaming_started);
        streamer_->set_on_streaming_stopped(hooks.on_streaming_stopped);
        streamer_->set_on_error(hooks.on_streaming_error);

        // The mixer gets a reference and bare pointers; ownership stays with this class, which is
        // why the three objects are made before it.
        mixer_ = std::make_unique<audio::Mixer>(*audio_engine_, config.get_deck_count(), recorder_.get(),
                                                streamer_.get());
        mixer_->set_on_deck_recording_started(hooks.on_deck_recording_started);
        mixer_->set_on_deck_recording_stopped(hooks.on_deck_recording_stopped);
        mixer_->set_on_routing_error(hooks.on_routing_error);
        apply_automation_settings(config, *mixer_);

        tts_manager_ = std::make_unique<utils::TTSManager>();
        // Also a bare pointer, taken back in release() before the speech manager is destroyed.
        mixer_->set_tts_manager(tts_manager_.get());
        apply_tts_settings(config, *tts_manager_);
    } catch (const std::exception& e) {
        log().error("Failed to start the audio services: {}", e.what());
        // The destructor does not run when a constructor throws. The members would then be
        // destroyed in reverse order of declaration, the speech manager before the mixer that
        // points to it; release() detaches it and destroys the mixer first.
        release();
        throw ServiceStartError(e.what());
    }
}

FrameServices::~FrameServices() {
    // Must come first: shutdown() and release() can still end recordings or a stream, and their
    // stop hooks would otherwise call into the window during its destruction.
    clear_hooks();
    shutdown();
    release();
}

// Replaces each hook with an empty function. This includes hooks the constructor does not set
// (mode change, active deck change, recorder error), since other code can set them through the
// accessors. The null tests allow for services that were not created.
void FrameServices::clear_hooks() {
    if (mixer_) {
        mixer_->set_on_deck_recording_started({});
        mixer_->set_on_deck_recording_stopped({});
        mixer_->set_on_routing_error({});
        mixer_->set_on_mode_change({});
        mixer_->set_on_active_deck_change({});
    }
    if (streamer_) {
        streamer_->set_on_streaming_started({});
        streamer_->set_on_streaming_stopped({});
        streamer_->set_on_error({});
    }
    if (recorder_) {
        recorder_->set_on_recording_started({});
        recorder_->set_on_recording_stopped({});
        recorder_->set_on_error({});
    }
}

void FrameServices::shutdown() {
    // The close sequence and the destructor may both call this; only the first call does the work.
    // The flag is set before the work, so a nested call returns at once too.
    if (shut_down_) return;
    shut_down_ = true;
    if (tts_manager_) tts_manager_->shutdown();
    if (mixer_) mixer_->cleanup();
}

// Also runs on a partly built set after a failed start: a service not yet made is a null pointer,
// and reset() on it does nothing. Afterwards the accessors would dereference null, so none may be
// used.
void FrameServices::release() noexcept {
    // The mixer renders into the recorder and streamer and reads the engine: it goes first.
    if (mixer_) mixer_->set_tts_manager(nullptr);
    mixer_.reset();
    tts_manager_.reset();
    streamer_.reset();
    recorder_.reset();  // finishes a master recording that still runs
    audio_engine_.reset();
    config_manager_.reset();
}

}  // namespace zentavo::gui
