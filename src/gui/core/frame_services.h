// The long-lived objects of the windowed program, built in a fixed order (settings store, engine,
// master recorder, live streamer, mixer, speech manager) with each object's hooks set as soon as
// it exists, and released in an explicit order: hooks cleared first, then the speech manager
// shut down and the mixer cleaned up, then the objects destroyed mixer first, engine last.
// Threads: built, shut down and destroyed on the GUI thread. The hooks run on whichever thread
// fires them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/recording/recorder_settings.h"
#include "audio/recording/streaming_settings.h"

namespace zentavo::config {
class ConfigManager;
}
namespace zentavo::audio {
class AudioEngine;
class IcecastStreamer;
class Mixer;
class Recorder;
}  // namespace zentavo::audio
namespace zentavo::utils {
class TTSManager;
}

namespace zentavo::gui {

/// A service that could not be started (the output device, typically); the text is for the operator.
class ServiceStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The hooks the window puts on the services; each is set right after its object is made.
struct ServiceHooks {
    std::function<void(const std::string& file_path)> on_recording_started;
    std::function<void(const std::string& file_path, std::int64_t frames)> on_recording_stopped;
    std::function<void(const std::string& stream_url)> on_streaming_started;
    std::function<void(const std::string& stream_url, std::int64_t frames)> on_streaming_stopped;
    std::function<void(const std::string& message)> on_streaming_error;
    std::function<void(int deck_id, const std::string& file_path)> on_deck_recording_started;
    std::function<void(int deck_id, const std::string& file_path, std::int64_t frames)> on_deck_recording_stopped;
    std::function<void(const std::string& message)> on_routing_error;
};

/// The StreamingSettings of the Streaming section, with the window's fallbacks.
audio::StreamingSettings streaming_settings_from_config(const config::ConfigManager& config);
/// The RecorderSettings of the Recorder section at the given engine rate.
audio::RecorderSettings recorder_settings_from_config(const config::ConfigManager& config, int sample_rate);
/// TTS settings into the speech manager (tts_enabled, then engine, voice, rate, volume).
void apply_tts_settings(const config::ConfigManager& config, utils::TTSManager& tts);
/// The seven Automation settings into the mixer.
void apply_automation_settings(const config::ConfigManager& config, audio::Mixer& mixer);

class FrameServices {
public:
    /// Builds everything; throws ServiceStartError when the engine or the master output cannot
    /// be started (nothing is left running then).
    explicit FrameServices(const ServiceHooks& hooks);
    ~FrameServices();
    FrameServices(const FrameServices&) = delete;
    FrameServices& operator=(const FrameServices&) = delete;

    config::ConfigManager& config_manager() { return *config_manager_; }
    audio::AudioEngine& audio_engine() { return *audio_engine_; }
    audio::Recorder& recorder() { return *recorder_; }
    audio::IcecastStreamer& streamer() { return *streamer_; }
    audio::Mixer& mixer() { return *mixer_; }
    utils::TTSManager& tts_manager() { return *tts_manager_; }

    /// Removes every hook of the recorder, streamer and mixer, so nothing more reaches the window.
    void clear_hooks();
    /// The close steps on the services: speech shut down, then the mixer cleaned up (deck
    /// recordings, live stream without notice, automation, multiroom, master output).
    void shutdown();

private:
    void release() noexcept;

    std::unique_ptr<config::ConfigManager> config_manager_;
    std::unique_ptr<audio::AudioEngine> audio_engine_;
    std::unique_ptr<audio::Recorder> recorder_;
    std::unique_ptr<audio::IcecastStreamer> streamer_;
    std::unique_ptr<audio::Mixer> mixer_;
    std::unique_ptr<utils::TTSManager> tts_manager_;
    bool shut_down_ = false;
};

}  // namespace zentavo::gui
