// Mixer test rig: an engine on the null device and a mixer whose master output is stopped right
// after construction, so the test thread renders every block itself (render_block).
#pragma once

#include <memory>
#include <string>

#include "audio/engine/decoded_audio.h"
#include "audio/engine/engine_clock.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"
#include "support/mixer_fixtures.h"

namespace zentavo::audio {
class AudioEngine;
}

namespace zentavo::test {

/// A stereo float WAV at 48 kHz holding `frames` frames of the constant `value`.
inline bool make_constant_wav(const fs::path& path, double value, int frames) {
    return make_lavfi_audio(path, fmt::format("aevalsrc={}|{}:s=48000", value, value),
                            {"-af", fmt::format("atrim=end_sample={}", frames), "-c:a", "pcm_f32le"});
}

/// A stereo float WAV at 48 kHz whose frame k holds k / 1000 on both channels.
inline bool make_ramp_wav(const fs::path& path, int frames) {
    return make_lavfi_audio(path, "aevalsrc=n/1000|n/1000:s=48000",
                            {"-af", fmt::format("atrim=end_sample={}", frames), "-c:a", "pcm_f32le"});
}

/// Decoded audio made in memory (interleaved stereo).
inline std::shared_ptr<const audio::DecodedAudio> make_decoded(std::vector<float> samples, int rate = 48000) {
    auto audio = std::make_shared<audio::DecodedAudio>();
    audio->frames = static_cast<std::int64_t>(samples.size() / 2);
    audio->samples.assign(samples.begin(), samples.end());
    audio->sample_rate = rate;
    return audio;
}

/// The mixer's master output runs on a fake device that renders only when pulled, and time moves
/// only when the test advances the clock; the test thread calls the render callback itself.
struct OfflineMixer {
    static constexpr int kBlock = 2048;
    static constexpr int kRate = 48000;
    std::shared_ptr<audio::FakeAudioHost> host;
    std::shared_ptr<audio::ManualClock> clock;
    std::unique_ptr<audio::AudioEngine> engine;
    std::unique_ptr<audio::Mixer> mixer;

    /// render_threads: the engine's render threads (negative: the machine's cores minus one).
    explicit OfflineMixer(int decks, int block = kBlock, int render_threads = -1);
    ~OfflineMixer();  ///< the mixer first, then the engine

    void callback(float* out, std::size_t frames, audio::CallbackStatus status = 0) {
        mixer->_audio_callback(out, frames, audio::CallbackTimeInfo{}, status);
    }

    /// Loads a file into the deck at `position`, decodes and publishes it, and starts it.
    bool load_and_play(int position, const fs::path& file, bool loop = false) {
        auto deck = mixer->get_deck(position);
        if (!deck || !deck->load_file(file.string())) return false;
        deck->set_loop(loop);
        if (!mixer->ensure_deck_loaded(*deck)) return false;
        return deck->play();
    }

    std::vector<float> render(int frames = kBlock) {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2, -9.0f);
        mixer->render_block(out.data(), static_cast<std::size_t>(frames));
        return out;
    }
};

}  // namespace zentavo::test
