/*
 * Builds the rig from the bottom up: fake host and manual clock, then the engine that takes both,
 * then the mixer on that engine.
 */
#include "support/offline_mixer.h"

#include "audio/engine/audio_engine.h"

namespace zentavo::test {

OfflineMixer::OfflineMixer(int decks, int block, int render_threads) {
    host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Fake Out"}});
    clock = std::make_shared<audio::ManualClock>();
    engine = std::make_unique<audio::AudioEngine>(block, kRate, audio::DeviceSetting{}, host, clock, render_threads);
    engine->set_keeps_time_without_device(false);  // every block is rendered by the test
    mixer = std::make_unique<audio::Mixer>(*engine, decks);
}

// Defined here because deleting the engine needs AudioEngine's full type.
OfflineMixer::~OfflineMixer() = default;

}  // namespace zentavo::test
