#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "support/offline_mixer.h"
#include "support/eventually.h"
#include "support/sample_hash.h"

using namespace zentavo;
using audio::Mixer;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

class MixerRender : public testing::Test {
protected:
    void SetUp() override {
        dc = dir.path / "dc.wav";
        short_file = dir.path / "short.wav";
        ramp = dir.path / "ramp.wav";
        ASSERT_TRUE(test::make_constant_wav(dc, 0.5, 48000));
        ASSERT_TRUE(test::make_constant_wav(short_file, 0.5, 5000));
        ASSERT_TRUE(test::make_ramp_wav(ramp, 1000));
    }
    test::TempDir dir{"mixer-render"};
    test::fs::path dc, short_file, ramp;
};

bool all_equal(const std::vector<float>& block, std::size_t from, std::size_t to, float value, float tolerance) {
    for (std::size_t i = from * 2; i < to * 2; ++i)
        if (std::fabs(block[i] - value) > tolerance) return false;
    return true;
}

}  // namespace

TEST_F(MixerRender, ModesShapeOneConstantDeck) {
    test::OfflineMixer rig(3);
    ASSERT_TRUE(rig.load_and_play(1, dc));
    // Mixer mode: tanh of the sum, times master volume 0.8.
    auto block = rig.render();
    EXPECT_TRUE(all_equal(block, 0, 2048, 0.369694f, 2e-6f)) << block[0];
    // Solo mode on that deck: the block unchanged, times 0.8.
    rig.mixer->set_mode("solo");
    rig.mixer->set_active_deck(1);
    block = rig.render();
    EXPECT_TRUE(all_equal(block, 0, 2048, 0.4f, 1e-6f)) << block[0];
    // Solo on another deck: silence while the playing deck keeps advancing.
    rig.mixer->set_active_deck(0);
    const auto before = rig.mixer->get_deck(1)->position();
    block = rig.render();
    EXPECT_TRUE(all_equal(block, 0, 2048, 0.0f, 0.0f));
    EXPECT_EQ(rig.mixer->get_deck(1)->position(), before + 2048);
    // An unknown mode and multiroom without routing give silence; master volume 0 too.
    rig.mixer->set_mode("karaoke");
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.0f, 0.0f));
    // A moved gain has reached its new value once its ramp (480 frames at 48 kHz) is over.
    rig.mixer->set_mode("mixer");
    rig.mixer->set_master_volume(0.0);
    EXPECT_TRUE(all_equal(rig.render(), 480, 2048, 0.0f, 0.0f));
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.0f, 0.0f));
    // Two full-scale decks stay below 1.0 in mixer mode.
    rig.mixer->set_master_volume(1.0);
    ASSERT_TRUE(rig.load_and_play(2, dc));
    rig.mixer->get_deck(1)->set_volume(1.0);
    block = rig.render();
    EXPECT_NEAR(block[2 * 2047], std::tanh(1.0f), 1e-6f);
    // Gains are applied before the mix: balance fully left silences the right channel.
    rig.mixer->get_deck(2)->pause();
    rig.mixer->get_deck(1)->set_balance(-1.0);
    block = rig.render();
    EXPECT_NEAR(block[2 * 2047], std::tanh(0.5f), 1e-6f);
    EXPECT_EQ(block[2 * 2047 + 1], 0.0f);
}

TEST_F(MixerRender, NonLoopingFileEndsWithPaddingAndOneEndEvent) {
    test::OfflineMixer rig(1);
    rig.mixer->set_mode("solo");
    rig.mixer->set_master_volume(1.0);
    auto deck = rig.mixer->get_deck(0);
    std::atomic<int> ends{0};
    deck->set_on_playback_end([&](int id) {
        EXPECT_EQ(id, deck->deck_id());
        ++ends;
    });
    ASSERT_TRUE(rig.load_and_play(0, short_file));
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.5f, 0.0f));
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.5f, 0.0f));
    auto third = rig.render();  // 5000 - 4096 = 904 frames, then zeros
    EXPECT_TRUE(all_equal(third, 0, 904, 0.5f, 0.0f));
    EXPECT_TRUE(all_equal(third, 904, 2048, 0.0f, 0.0f));
    EXPECT_EQ(deck->position(), 5000);
    EXPECT_TRUE(deck->is_playing());
    auto fourth = rig.render();  // the next block stops the deck
    EXPECT_TRUE(all_equal(fourth, 0, 2048, 0.0f, 0.0f));
    EXPECT_FALSE(deck->is_playing());
    EXPECT_EQ(deck->position(), 0);
    EXPECT_EQ(deck->state(), "loaded");
    rig.render();
    EXPECT_TRUE(test::eventually([&] { return ends.load() >= 1; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.mixer->process_pending_events();
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(MixerRender, LoopingFilesFillTheBlockWithoutGap) {
    test::OfflineMixer rig(1);
    rig.mixer->set_mode("solo");
    rig.mixer->set_master_volume(1.0);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(rig.load_and_play(0, ramp, true));
    // A 1000-frame loop repeats within one 2048-frame block.
    auto block = rig.render();
    bool continuous = true;
    for (int k = 0; k < 2048; ++k) continuous &= std::fabs(block[k * 2] - (k % 1000) / 1000.0f) < 1e-6f;
    EXPECT_TRUE(continuous);
    EXPECT_EQ(deck->position(), 48);
    // Crossing the end from inside the file.
    block = rig.render();
    continuous = true;
    for (int k = 0; k < 2048; ++k) continuous &= std::fabs(block[k * 2] - ((k + 48) % 1000) / 1000.0f) < 1e-6f;
    EXPECT_TRUE(continuous);
    EXPECT_EQ(deck->position(), (48 + 2048) % 1000);
    EXPECT_TRUE(deck->is_playing());
}

TEST_F(MixerRender, LoopingDeckWithoutFramesGivesSilenceAndOthersPlay) {
    test::OfflineMixer rig(2);
    rig.mixer->set_master_volume(1.0);
    ASSERT_TRUE(rig.load_and_play(0, dc));
    auto empty = rig.mixer->get_deck(1);
    ASSERT_TRUE(empty->load_file(short_file.string()));
    empty->set_loop(true);
    auto no_frames = test::make_decoded(std::vector<float>{});
    ASSERT_TRUE(rig.mixer->cache_deck_audio_if_current(*empty, empty->source_generation(), short_file.string(),
                                                        no_frames));
    ASSERT_TRUE(empty->play());
    for (int i = 0; i < 3; ++i) {
        auto block = rig.render();
        EXPECT_TRUE(all_equal(block, 0, 2048, std::tanh(0.5f), 1e-6f)) << block[0];
    }
    EXPECT_TRUE(empty->is_playing());
    EXPECT_EQ(empty->position(), 0);
}

TEST_F(MixerRender, NonLoopingFileWithoutFramesEndsOnItsFirstBlock) {
    test::OfflineMixer rig(1);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(deck->load_file(short_file.string()));
    std::atomic<int> ends{0};
    deck->set_on_playback_end([&](int) { ++ends; });
    ASSERT_TRUE(rig.mixer->cache_deck_audio_if_current(*deck, deck->source_generation(), short_file.string(),
                                                       test::make_decoded(std::vector<float>{})));
    ASSERT_TRUE(deck->play());
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.0f, 0.0f));
    EXPECT_FALSE(deck->is_playing());
    EXPECT_EQ(deck->state(), "loaded");
    rig.mixer->process_pending_events();
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(MixerRender, FileDeckWaitsForItsDecode) {
    test::OfflineMixer rig(1);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(deck->load_file(dc.string()));
    ASSERT_TRUE(deck->play());
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.0f, 0.0f));
    EXPECT_EQ(deck->position(), 0);
    ASSERT_TRUE(rig.mixer->ensure_deck_loaded(*deck));
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.369694f, 2e-6f));
    EXPECT_EQ(deck->position(), 2048);
}

TEST_F(MixerRender, MeterReadsSmoothedLevelAndDecays) {
    test::OfflineMixer rig(2);
    rig.mixer->set_mode("solo");
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(rig.load_and_play(0, dc, true));
    rig.render();
    EXPECT_NEAR(deck->rms_level(), 0.15f, 1e-6f);
    EXPECT_NEAR(deck->rms_level_db(), -16.478f, 1e-3f);
    for (int i = 0; i < 60; ++i) rig.render();
    EXPECT_NEAR(deck->rms_level_db(), -6.0206f, 1e-3f);
    // Paused: the solo mix decays the meter by 0.8 per block down to the floor.
    deck->pause();
    int blocks = 0;
    while (deck->rms_level_db() > -60.0f && blocks < 100) {
        rig.render();
        ++blocks;
    }
    EXPECT_EQ(blocks, 28);
    EXPECT_EQ(deck->rms_level_db(), -60.0f);
}

TEST_F(MixerRender, LiveSourceDecksAreRendered) {
    test::ScriptedSources sources;
    test::OfflineMixer rig(2);
    rig.mixer->set_master_volume(1.0);
    auto deck = rig.mixer->get_deck(0);
    ASSERT_TRUE(deck->load_file("http://127.0.0.1:9/live"));
    ASSERT_TRUE(deck->play());
    auto block = rig.render();
    EXPECT_TRUE(all_equal(block, 0, 2048, std::tanh(0.25f), 1e-6f));
    EXPECT_EQ(deck->position(), 0);
    // A source that gives nothing (no FFmpeg) makes that deck silent.
    sources.script->gives_audio = false;
    EXPECT_TRUE(all_equal(rig.render(), 0, 2048, 0.0f, 0.0f));
    // Replacing the source while rendering keeps the old one alive until the renderer lets go.
    std::weak_ptr<audio::LiveSource> old = deck->stream_handler();
    deck->unload();
    rig.render();
    rig.mixer->process_pending_events();
    rig.mixer->clear_deck_cache(deck->deck_id());  // collects released objects
    EXPECT_TRUE(old.expired());
}

TEST_F(MixerRender, AnUnderflowBurstIsOneLineWithItsCountAndLength) {
    test::OfflineMixer rig(1);
    std::vector<float> out(4096);
    const auto before = test::log_size();
    // Five underflows 100 ms apart, then blocks without one: nothing until a second has passed
    // without an underflow, then one line for the burst.
    for (int i = 0; i < 5; ++i) {
        rig.callback(out.data(), 2048, audio::CALLBACK_OUTPUT_UNDERFLOW);
        rig.clock->advance(std::chrono::milliseconds(100));
    }
    rig.callback(out.data(), 2048, 0);
    EXPECT_EQ(test::count_log("Audio output underflow", before), 0u);
    rig.clock->advance(std::chrono::seconds(1));
    rig.callback(out.data(), 2048, 0);
    EXPECT_EQ(test::count_log("Audio output underflow: 5 block(s) in 0.4 s", before), 1u);
    rig.clock->advance(std::chrono::seconds(2));
    rig.callback(out.data(), 2048, 0);
    EXPECT_EQ(test::count_log("Audio output underflow", before), 1u);
    // Other flags keep their own line, at most one a second.
    for (int i = 0; i < 3; ++i) {
        rig.callback(out.data(), 2048, audio::CALLBACK_PRIMING_OUTPUT);
        rig.clock->advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(test::count_log("Audio callback status: priming output", before), 1u);
    EXPECT_EQ(test::count_log("Audio callback status:", before), 1u);
}

namespace {

/// Interleaved stereo: a sine of `hz` at `amplitude` on the left, the same a quarter period later
/// on the right.
std::vector<float> stereo_tone(double hz, double amplitude, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    const double step = 2.0 * M_PI * hz / test::OfflineMixer::kRate;
    for (int k = 0; k < frames; ++k) {
        samples[2 * k] = static_cast<float>(amplitude * std::sin(step * k));
        samples[2 * k + 1] = static_cast<float>(amplitude * std::cos(step * k));
    }
    return samples;
}

}  // namespace

// Settings made before playback and never moved render sample for sample as they did before gains
// were ramped: the hash was taken from that renderer's output, and taken again when the
// compressor's and limiter's gain stopped calling std::pow (each of their samples stays within
// 2e-6 of JUCE's computation: CompressorAndLimiterMatchJuceSampleForSample).
TEST_F(MixerRender, SteadySettingsRenderAsBefore) {
    test::OfflineMixer rig(3);
    struct DeckSetup {
        double hz, amplitude, volume, balance;
        bool mute;
    };
    const DeckSetup setups[] = {{440.0, 0.6, 0.7, -0.3, false}, {1250.0, 0.4, 0.9, 0.5, false}, {300.0, 0.5, 1.0, 0.0, true}};
    for (int i = 0; i < 3; ++i) {
        auto deck = rig.mixer->get_deck(i);
        ASSERT_TRUE(deck->load_file(short_file.string()));
        ASSERT_TRUE(rig.mixer->cache_deck_audio_if_current(*deck, deck->source_generation(), short_file.string(),
                                                           test::make_decoded(stereo_tone(setups[i].hz, setups[i].amplitude, 30000))));
        deck->set_loop(true);
        deck->set_volume(setups[i].volume);
        deck->set_balance(setups[i].balance);
        deck->set_mute(setups[i].mute);
    }
    // One deck chain set through its operations, the master chain from a record.
    audio::EffectChain& chain = *rig.mixer->get_deck(1)->effects();
    chain.set_enabled(true);
    chain.enable_effect("gain", true);
    chain.set_gain_param({{"gain_db", -4.0}});
    chain.enable_effect("eq", true);
    chain.set_eq_param("low", {{"gain_db", 3.0}});
    chain.enable_effect("compressor", true);
    config::EffectChainRecord master;
    master.set("enabled", true);
    master.set("limiter_enabled", true);
    master.set("gain_enabled", true);
    master.set("gain_gain_db", 2.0);
    master.set("limiter_threshold_db", -3.0);
    rig.mixer->load_master_effects_dict(master);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.mixer->get_deck(i)->play());

    std::uint64_t hash = 14695981039346656037ull;
    float peak = 0.0f;
    auto take = [&] {
        const auto block = rig.render();
        for (float sample : block) peak = std::max(peak, std::fabs(sample));
        hash = test::hash_samples(block, hash);
    };
    for (int block = 0; block < 24; ++block) take();
    rig.mixer->set_mode("solo");
    rig.mixer->set_active_deck(1);
    for (int block = 0; block < 8; ++block) take();
    EXPECT_GT(peak, 0.2f);
    EXPECT_EQ(hash, 9051531575835079513ull);
}

// Every gain an operator moves, and an effect switched off, reaches its new value along a ramp:
// a steady tone never changes from one sample to the next by more than the tone itself does plus
// one ramp step.
TEST_F(MixerRender, MovedGainsRampWithoutSteps) {
    test::OfflineMixer rig(1);
    rig.mixer->set_mode("solo");
    rig.mixer->set_master_volume(1.0);
    auto deck = rig.mixer->get_deck(0);
    constexpr double amplitude = 0.5, hz = 440.0;
    ASSERT_TRUE(deck->load_file(short_file.string()));
    ASSERT_TRUE(rig.mixer->cache_deck_audio_if_current(*deck, deck->source_generation(), short_file.string(),
                                                       test::make_decoded(stereo_tone(hz, amplitude, 48000))));
    deck->set_loop(true);
    audio::EffectChain& chain = *deck->effects();
    chain.set_enabled(true);
    chain.enable_effect("gain", true);
    chain.set_gain_param({{"gain_db", -4.0}});
    ASSERT_TRUE(deck->play());

    struct Move {
        const char* what;
        std::function<void()> make;
        double level_after;  // the tone's amplitude (left) once the ramp is over
    };
    const double minus4 = std::pow(10.0, -4.0 / 20.0), minus10 = std::pow(10.0, -10.0 / 20.0);
    const std::vector<Move> moves = {
        {"gain effect -4 to -10 dB", [&] { chain.set_gain_param({{"gain_db", -10.0}}); }, minus10},
        {"gain effect back to -4 dB", [&] { chain.set_gain_param({{"gain_db", -4.0}}); }, minus4},
        {"deck volume 100 to 40%", [&] { deck->set_volume(0.4); }, 0.4 * minus4},
        {"deck volume back to 100%", [&] { deck->set_volume(1.0); }, minus4},
        {"mute", [&] { deck->set_mute(true); }, 0.0},
        {"unmute", [&] { deck->set_mute(false); }, minus4},
        {"balance fully right", [&] { deck->set_balance(1.0); }, 0.0},
        {"balance centre", [&] { deck->set_balance(0.0); }, minus4},
        {"master volume 100 to 30%", [&] { rig.mixer->set_master_volume(0.3); }, 0.3 * minus4},
        {"master volume back to 100%", [&] { rig.mixer->set_master_volume(1.0); }, minus4},
        {"gain effect switched off", [&] { chain.enable_effect("gain", false); }, 1.0},
        {"gain effect switched on", [&] { chain.enable_effect("gain", true); }, minus4},
        {"chain switched off", [&] { chain.set_enabled(false); }, 1.0},
        {"chain switched on", [&] { chain.set_enabled(true); }, minus4},
    };
    constexpr int ramp = 480;  // 10 ms at 48 kHz
    // The tone's own largest step, plus the largest gain change (1.0) spread over one ramp.
    const double tone_step = amplitude * 2.0 * M_PI * hz / test::OfflineMixer::kRate;
    const double bound = tone_step + amplitude / ramp + 1e-4;

    float last_left = 0.0f, last_right = 0.0f;
    bool have_last = false;
    auto render_checked = [&](const char* what) {
        const auto block = rig.render();
        float peak = 0.0f;
        for (std::size_t f = 0; f < block.size() / 2; ++f) {
            if (have_last) {
                EXPECT_LE(std::fabs(block[2 * f] - last_left), bound) << what << ", frame " << f;
                EXPECT_LE(std::fabs(block[2 * f + 1] - last_right), bound) << what << ", frame " << f;
            }
            last_left = block[2 * f];
            last_right = block[2 * f + 1];
            have_last = true;
            if (f >= static_cast<std::size_t>(ramp)) peak = std::max(peak, std::fabs(block[2 * f]));
        }
        return peak;
    };
    EXPECT_NEAR(render_checked("start"), amplitude * minus4, 2e-3);
    for (const Move& move : moves) {
        move.make();
        // Within the ramp of this block the level moves; after it, the tone plays at the new level.
        EXPECT_NEAR(render_checked(move.what), amplitude * move.level_after, 2e-3) << move.what;
        EXPECT_NEAR(render_checked(move.what), amplitude * move.level_after, 2e-3) << move.what;
    }
}
