// Render cost of the master bus: microseconds per 2048-frame block with 1, 16 and 128 playing
// file decks (no effects), in mixer and solo mode, and how the cost grows with the deck count.
// Prints "name: value unit" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"

using namespace zentavo;

namespace {

constexpr int kBlock = 2048;
constexpr int kRate = 48000;

/// Median microseconds per rendered block over `blocks` blocks, after a warm-up.
double time_blocks(audio::Mixer& mixer, int blocks) {
    std::vector<float> out(kBlock * 2);
    for (int i = 0; i < 8; ++i) mixer.render_block(out.data(), kBlock);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(blocks));
    for (int i = 0; i < blocks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        mixer.render_block(out.data(), kBlock);
        const auto stop = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    // The master output runs on a device that renders only when pulled, so only this thread renders.
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Bench Out"}});
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{}, host);
    // Ten seconds of a quiet signal, published to every deck directly (no file I/O in the timing).
    std::vector<float> samples(static_cast<std::size_t>(kRate) * 10 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>((i % 200) / 100.0 - 1.0);
    auto decoded = std::make_shared<audio::DecodedAudio>();
    decoded->frames = static_cast<std::int64_t>(samples.size() / 2);
    decoded->samples.assign(samples.begin(), samples.end());
    decoded->sample_rate = kRate;
    std::shared_ptr<const audio::DecodedAudio> audio = decoded;

    double base = 0.0;
    const double period_us = 1e6 * kBlock / kRate;
    for (int decks : {1, 16, 128}) {
        audio::Mixer mixer(engine, decks);
        for (const auto& deck : mixer.deck_snapshot()) {
            deck->load_file("/dev/null");
            mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), "/dev/null", audio);
            deck->set_loop(true);
            deck->play();
        }
        for (const char* mode : {"mixer", "solo"}) {
            mixer.set_mode(mode);
            const double us = time_blocks(mixer, decks >= 128 ? 200 : 1000);
            std::printf("render_%s_%d_decks: %.1f us/block\n", mode, decks, us);
            if (std::string(mode) == "mixer") {
                if (decks == 1) base = us;
                std::printf("render_mixer_%d_decks_share_of_period: %.2f %%\n", decks, 100.0 * us / period_us);
                std::printf("render_mixer_%d_decks_growth_vs_1: %.1f x\n", decks, base > 0 ? us / base : 0.0);
                std::printf("render_mixer_%d_decks_per_deck: %.2f us/deck\n", decks, us / decks);
            }
        }
        mixer.cleanup();
    }
    return 0;
}
