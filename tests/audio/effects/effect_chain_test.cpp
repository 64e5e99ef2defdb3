// EffectChain with its built-in effects: pass-through, processing across blocks, records,
// notifications, and the limits that keep the DSP stable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "audio/effects/effect_chain.h"
#include "rt/denormals.h"
#include "support/alloc_counter.h"
#include "support/sample_hash.h"

using zentavo::audio::EffectChain;
using zentavo::config::EffectChainRecord;
using zentavo::config::Record;
using zentavo::config::Value;

namespace {

std::vector<float> noise(std::size_t frames, unsigned seed = 7, float level = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    std::vector<float> out(frames * 2);
    for (auto& v : out) v = dist(gen);
    return out;
}

const std::vector<std::string> DEFAULT_KEYS = {
    "enabled", "reverb_enabled", "delay_enabled", "eq_enabled", "chorus_enabled", "compressor_enabled",
    "limiter_enabled", "gain_enabled", "reverb_room_size", "reverb_damping", "reverb_wet_level",
    "reverb_dry_level", "reverb_width", "delay_seconds", "delay_feedback", "delay_mix", "eq_low_gain_db",
    "eq_mid_gain_db", "eq_high_gain_db", "chorus_rate_hz", "chorus_depth", "chorus_centre_delay_ms",
    "chorus_feedback", "chorus_mix", "compressor_threshold_db", "compressor_ratio", "compressor_attack_ms",
    "compressor_release_ms", "limiter_threshold_db", "limiter_release_ms", "gain_gain_db", "vst_count",
};

/// A record as a project file gives it back: every value as its text.
Record as_text(const Record& record) {
    Record out;
    for (const auto& [key, value] : record) out.set(key, zentavo::config::value_to_text(value));
    return out;
}

struct Counter {
    int calls = 0;
    void attach(EffectChain& chain) {
        chain.set_on_change([this](EffectChain&) { ++calls; });
    }
};

}  // namespace

TEST(EffectChain, DisabledOrEmptyChainLeavesBlockBitForBit) {
    EffectChain chain(48000.0, "Master");
    const auto input = noise(3000);
    auto block = input;
    chain.process(block.data(), 3000);
    EXPECT_EQ(block, input) << "new chain";

    chain.set_enabled(true);
    chain.process(block.data(), 3000);
    EXPECT_EQ(block, input) << "enabled, no effect on";

    // A chain switched off fades out within its first block; after that it is untouched.
    chain.set_enabled(false);
    chain.enable_effect("reverb", true);
    chain.enable_effect("gain", true);
    chain.process(block.data(), 3000);
    block = input;
    chain.process(block.data(), 3000);
    EXPECT_EQ(block, input) << "effects on, chain off";

    EffectChain fresh(48000.0);
    fresh.enable_effect("reverb", true);
    fresh.process(block.data(), 3000);
    EXPECT_EQ(block, input) << "effects on, chain never on";
}

TEST(EffectChain, DelayEchoesImpulseAtDelayTimeAcrossBlocksAndSplitBlocks) {
    constexpr double rate = 44100.0;
    const std::size_t expected = static_cast<std::size_t>(std::lround(0.45 * rate));
    for (const std::size_t block_frames : {std::size_t{1024}, std::size_t{30000}}) {
        EffectChain chain(rate);
        chain.set_enabled(true);
        chain.enable_effect("delay", true);
        chain.set_delay_param({{"delay_seconds", 0.45}, {"feedback", 0.0}, {"mix", 1.0}});
        std::vector<float> signal(2 * 30000, 0.0f);
        signal[0] = signal[1] = 1.0f;
        for (std::size_t start = 0; start < 30000; start += block_frames)
            chain.process(signal.data() + 2 * start, std::min(block_frames, 30000 - start));
        std::size_t first = 0;
        while (first < 30000 && std::fabs(signal[2 * first]) < 1e-3f) ++first;
        EXPECT_EQ(first, expected) << "blocks of " << block_frames;
        EXPECT_NEAR(signal[2 * expected], 1.0f, 1e-4f);
        EXPECT_NEAR(signal[2 * expected + 1], 1.0f, 1e-4f);
    }
}

// The delay over many turns of its line, in blocks of uneven lengths, against the plain recursion
// over the whole history: w[n] = x[n] + feedback * d[n], d[n] = w[n - k] + f * (w[n - k - 1] -
// w[n - k]) for a delay of k + f samples, y[n] = (1 - mix) * x[n] + mix * d[n]; sample for sample.
TEST(EffectChain, DelayMatchesItsRecursionOverManyTurnsOfTheLine) {
    constexpr double rate = 8000.0, seconds = 0.01234;
    constexpr float feedback = 0.5f, mix = 0.4f;
    EffectChain chain(rate);
    chain.set_enabled(true);
    chain.enable_effect("delay", true);
    chain.set_delay_param({{"delay_seconds", seconds}, {"feedback", feedback}, {"mix", mix}});
    const auto delay = static_cast<float>(seconds * rate);
    const auto whole = static_cast<std::size_t>(delay);
    const float fraction = delay - static_cast<float>(whole);
    const std::size_t lengths[] = {4096, 937, 3000, 17, 2048, 5};
    std::uint32_t state = 99u;
    std::vector<float> history[2];  // w of each channel
    std::size_t n = 0;
    for (int block = 0; n < 60000; ++block) {
        const std::size_t frames = lengths[static_cast<std::size_t>(block) % std::size(lengths)];
        std::vector<float> samples(2 * frames);
        for (auto& v : samples) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<std::int32_t>(state)) / 4294967296.0f;
        }
        const auto input = samples;
        chain.process(samples.data(), frames);
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            for (int c = 0; c < 2; ++c) {
                const auto w = [&](std::size_t back) { return n >= back ? history[c][n - back] : 0.0f; };
                const float x = input[2 * i + c];
                const float d = w(whole) + fraction * (w(whole + 1) - w(whole));
                history[c].push_back(x + feedback * d);
                ASSERT_EQ(samples[2 * i + c], (1.0f - mix) * x + mix * d) << "frame " << n << " channel " << c;
            }
        }
    }
}

TEST(EffectChain, EffectStateCarriesOnAcrossBlocksAndBoardRebuilds) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    chain.enable_effect("reverb", true);
    chain.set_reverb_param({{"dry_level", 0.0}});
    std::vector<float> block(2 * 2048, 0.0f);
    block[0] = block[1] = 1.0f;
    chain.process(block.data(), 2048);
    std::fill(block.begin(), block.end(), 0.0f);
    chain.enable_effect("gain", true);  // a rebuild keeps the same reverb object
    chain.process(block.data(), 2048);
    float tail = 0.0f;
    for (float v : block) tail = std::max(tail, std::fabs(v));
    EXPECT_GT(tail, 1e-4f) << "the reverb tail goes on in the next block";
}

TEST(EffectChain, ProcessAllocatesNothing) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    for (const char* effect : {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"})
        chain.enable_effect(effect, true);
    auto block = noise(10000);
    chain.process(block.data(), 10000);  // warm-up
    // process() runs on the calling thread, as the audio thread calls it.
    zentavo::test::AllocationCounter::begin();
    for (int i = 0; i < 20; ++i) chain.process(block.data(), 10000);
    EXPECT_EQ(zentavo::test::AllocationCounter::end(), 0);
    for (float v : block) ASSERT_TRUE(std::isfinite(v));
}

TEST(EffectChain, DefaultRecordHasEveryKeyInOrderAndRoundTripsThroughText) {
    EffectChain chain(48000.0);
    const EffectChainRecord record = chain.to_dict();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) keys.push_back(key);
    EXPECT_EQ(keys, DEFAULT_KEYS);
    EXPECT_EQ(record.get_double("reverb_wet_level"), 0.33);
    EXPECT_EQ(record.get_double("compressor_threshold_db"), -20.0);
    EXPECT_EQ(record.get_int("vst_count"), 0);
    EXPECT_EQ(zentavo::config::value_to_text(*record.find("enabled")), "False");

    // Values as a user sets them through whole-percent controls must come back exactly.
    EffectChain edited(48000.0);
    edited.set_enabled(true);
    edited.enable_effect("delay", true);
    edited.enable_effect("eq", true);
    edited.set_delay_param({{"mix", 0.29 * 100 / 100}, {"feedback", 0.57}});
    edited.set_reverb_param({{"wet_level", 0.1 + 0.2}});
    edited.set_eq_param("mid", {{"gain_db", -3.7}});
    const EffectChainRecord saved = edited.to_dict();

    EffectChain restored(48000.0);
    ASSERT_NO_THROW(restored.from_dict(as_text(saved)));
    EXPECT_EQ(restored.to_dict(), saved);
}

TEST(EffectChain, FromDictResetsToDefaultsAndReadsSwitchTexts) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    chain.enable_effect("chorus", true);
    chain.set_gain_param({{"gain_db", 6.0}});
    ASSERT_NO_THROW(chain.from_dict(Record{}));
    EXPECT_EQ(chain.to_dict(), EffectChain(48000.0).to_dict());
    EXPECT_EQ(chain.board_size(), 0u);

    const std::vector<std::pair<std::string, bool>> cases = {
        {"yes", true}, {"1", true}, {"TRUE", true}, {"True", true}, {"on", false}, {"no", false}, {"", false},
        {"False", false}};
    for (const auto& [text, expected] : cases) {
        ASSERT_NO_THROW(chain.from_dict(Record{{"enabled", text}, {"eq_enabled", text}}));
        EXPECT_EQ(chain.enabled(), expected) << text;
        EXPECT_EQ(chain.effect_enabled("eq"), expected) << text;
        EXPECT_EQ(chain.board_size(), expected ? 3u : 0u) << text;
    }
}

TEST(EffectChain, FromDictRefusesNonNumbersChangingNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"reverb_room_size", "abc"}, {"delay_mix", "nan"}, {"gain_gain_db", "inf"},
        {"chorus_depth", "-Infinity"}, {"limiter_release_ms", "None"}, {"vst_count", "2.5"}, {"vst_count", "x"}};
    for (const auto& [key, text] : cases) {
        EffectChain chain(48000.0);
        ASSERT_NO_THROW(chain.from_dict(Record{{"enabled", "True"}, {"eq_enabled", "yes"}}));
        std::string error = "no error";
        try {
            chain.from_dict(Record{{"enabled", "False"}, {"gain_enabled", "yes"}, {key, text}});
        } catch (const zentavo::config::SettingsError& e) {
            error = e.what();
            EXPECT_EQ(e.key(), key);
            EXPECT_EQ(e.value(), text);
        }
        EXPECT_NE(error.find(key), std::string::npos) << key << "=" << text << " gave '" << error << "'";
        EXPECT_NE(error.find("'" + text + "'"), std::string::npos) << error;
        EXPECT_TRUE(chain.enabled()) << "the chain as it was";
        EXPECT_TRUE(chain.effect_enabled("eq"));
        EXPECT_FALSE(chain.effect_enabled("gain"));
        EXPECT_EQ(chain.board_size(), 3u);
    }
}

TEST(EffectChain, NotifiesOnceForEachRealChangeOnly) {
    EffectChain chain(48000.0);
    Counter counter;
    counter.attach(chain);

    chain.set_reverb_param({{"room_size", 0.5}});
    EXPECT_EQ(counter.calls, 0) << "unchanged value";
    chain.set_reverb_param({{"room_size", 0.6}, {"damping", 0.2}, {"no_such_name", 1.0}});
    EXPECT_EQ(counter.calls, 1) << "several values, one notification";
    chain.set_reverb_param({{"no_such_name", 1.0}});
    chain.set_reverb_param({{"room_size", std::nan("")}});
    EXPECT_EQ(counter.calls, 1) << "unknown names and non-finite values change nothing";
    EXPECT_EQ(chain.effect_param("reverb", "room_size"), 0.6);

    chain.enable_effect("eq", true);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(chain.board_size(), 3u) << "the three bands together";
    chain.enable_effect("eq", true);
    chain.enable_effect("flanger", true);
    chain.set_eq_param("sideways", {{"gain_db", 3.0}});
    EXPECT_EQ(counter.calls, 2);

    chain.set_enabled(true);
    chain.set_enabled(true);
    EXPECT_EQ(counter.calls, 3);

    ASSERT_NO_THROW(chain.from_dict(chain.to_dict()));
    auto block = noise(512);
    chain.process(block.data(), 512);
    EXPECT_EQ(counter.calls, 3) << "from_dict and process never notify";

    chain.set_on_change([](EffectChain&) { throw std::runtime_error("listener failed"); });
    EXPECT_NO_THROW(chain.set_gain_param({{"gain_db", 1.0}}));
}

TEST(EffectChain, FilterCutoffIsNotSaved) {
    EffectChain chain(48000.0);
    chain.set_eq_param("low", {{"cutoff_frequency_hz", 150.0}});
    EXPECT_EQ(chain.effect_param("eq_low", "cutoff_frequency_hz"), 150.0);
    const auto record = chain.to_dict();
    EXPECT_FALSE(record.contains("eq_low_cutoff_frequency_hz"));
    EffectChain reloaded(48000.0);
    ASSERT_NO_THROW(reloaded.from_dict(as_text(record)));
    EXPECT_EQ(reloaded.effect_param("eq_low", "cutoff_frequency_hz"), 200.0);
}

TEST(EffectChain, UnstableValuesAreKeptButLimitedAtTheDsp) {
    EffectChain chain(48000.0);
    const Record hostile{{"enabled", "True"},          {"delay_enabled", "True"},    {"chorus_enabled", "True"},
                         {"compressor_enabled", "True"}, {"reverb_enabled", "True"},   {"delay_feedback", "1.5"},
                         {"delay_mix", "0.5"},          {"chorus_feedback", "-3"},    {"compressor_ratio", "0"},
                         {"reverb_room_size", "4"},     {"reverb_damping", "-2"},      {"delay_seconds", "0.01"}};
    ASSERT_NO_THROW(chain.from_dict(hostile));
    chain.enable_effect("eq", true);
    chain.set_eq_param("high", {{"cutoff_frequency_hz", 30000.0}, {"q", 0.0}});  // beyond Nyquist
    chain.set_eq_param("low", {{"cutoff_frequency_hz", -5.0}, {"gain_db", 12.0}});
    EXPECT_EQ(chain.effect_param("eq_high", "cutoff_frequency_hz"), 30000.0);
    const auto record = chain.to_dict();
    EXPECT_EQ(record.get_double("delay_feedback"), 1.5) << "the stored value is kept";
    EXPECT_EQ(record.get_double("compressor_ratio"), 0.0);
    EXPECT_EQ(record.get_double("reverb_room_size"), 4.0);

    float peak = 0.0f;
    for (int i = 0; i < 240; ++i) {  // ten seconds
        auto block = noise(2048, static_cast<unsigned>(i), 0.5f);
        chain.process(block.data(), 2048);
        for (float v : block) {
            ASSERT_TRUE(std::isfinite(v)) << "block " << i;
            peak = std::max(peak, std::fabs(v));
        }
    }
    EXPECT_LT(peak, 1000.0f);
}

TEST(EffectChain, LongerDelayThanTheInitialLineStillEchoesOnTime) {
    constexpr double rate = 8000.0;
    EffectChain chain(rate);
    ASSERT_NO_THROW(chain.from_dict(Record{{"enabled", "True"}, {"delay_enabled", "True"}, {"delay_seconds", "3.5"},
                                     {"delay_feedback", "0"}, {"delay_mix", "1"}}));
    std::vector<float> signal(2 * 40000, 0.0f);
    signal[0] = signal[1] = 1.0f;
    chain.process(signal.data(), 40000);
    std::size_t first = 0;
    while (first < 40000 && std::fabs(signal[2 * first]) < 1e-3f) ++first;
    EXPECT_EQ(first, 28000u);
}

long resident_bytes() {
    long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

long render_thread_page_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// A deck's delay line (two seconds of two channels at first) takes memory only once the delay is
// switched on, and it is resident then, before the render thread reaches it: neither the switch
// nor a longer time set later makes that thread fault a page in.
TEST(EffectChain, DelayLineIsResidentOnlyOnceSwitchedOnAndNeverFaultsOnTheRenderThread) {
    constexpr double rate = 48000.0;
    constexpr int chains = 16;
    constexpr long line_bytes = 2L * 2 * 48000 * static_cast<long>(sizeof(float));
    constexpr std::size_t frames = 512;
    std::vector<float> block = noise(frames);
    const auto run_delay = [&](EffectChain& chain, double seconds) {
        chain.set_delay_param({{"delay_seconds", seconds}, {"feedback", 0.5}, {"mix", 0.5}});
        const long before = render_thread_page_faults();
        for (std::size_t done = 0; done < static_cast<std::size_t>((seconds + 0.5) * rate); done += frames)
            chain.process(block.data(), frames);
        return render_thread_page_faults() - before;
    };
    {
        // The code and the stack of the render path are paged in once, by a chain of their own.
        EffectChain warm(rate);
        warm.set_enabled(true);
        warm.enable_effect("delay", true);
        run_delay(warm, 0.5);
        run_delay(warm, 6.0);
    }

    const long before = resident_bytes();
    std::vector<std::unique_ptr<EffectChain>> made;
    for (int i = 0; i < chains; ++i) made.push_back(std::make_unique<EffectChain>(rate));
    const long built = resident_bytes() - before;
    EXPECT_LT(built, chains * line_bytes / 2) << "the lines are resident before any delay is switched on";
    for (auto& chain : made) {
        chain->set_enabled(true);
        chain->enable_effect("delay", true);
    }
    EXPECT_GE(resident_bytes() - before - built, chains * line_bytes * 9 / 10) << "switched on, the lines are resident";

    const long faults_switched_on = run_delay(*made.front(), 0.5);
    const long faults_grown = run_delay(*made.front(), 6.0);
#if !defined(__SANITIZE_ADDRESS__)  // there the checker's own shadow pages fault in as the line is first read
    EXPECT_EQ(faults_switched_on, 0) << "the render thread faulted on the line just switched on";
    EXPECT_EQ(faults_grown, 0) << "the render thread faulted on the line grown past two seconds";
#else
    (void)faults_switched_on;
    (void)faults_grown;
#endif
}

TEST(EffectChain, HugeVstCountIsBoundedByThePluginKeysPresent) {
    EffectChain chain(48000.0);
    // With no slot keys at all, a count of a billion must not walk a billion missing slots.
    EXPECT_NO_THROW(chain.from_dict(Record{{"vst_count", "1000000000"}}));
    EXPECT_NO_THROW(chain.from_dict(Record{{"vst_count", "1000000000"}, {"vst_1_path", "/nonexistent/A.vst3"}}));
    // The slot without a path is dropped; the one whose plug-in is gone is kept, unresolved.
    const auto slots = chain.vst_slots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_TRUE(slots[0].missing);
    EXPECT_EQ(chain.missing_plugins(), std::vector<std::string>{"/nonexistent/A.vst3"});
    EXPECT_NO_THROW(chain.from_dict(Record{{"vst_count", "-4"}}));
}

// The audio thread never waits for the control side and never lets a block through unprocessed:
// with a -40 dB gain stage on, every block comes out 40 dB down while another thread changes
// parameters, switches the other effects, saves and restores the chain as fast as it can.
TEST(EffectChain, NoBlockPassesUnprocessedWhileSettingsChange) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    chain.enable_effect("gain", true);
    chain.set_gain_param({{"gain_db", -40.0}});
    const auto saved = chain.to_dict();
    constexpr float level = 0.5f;
    constexpr float unprocessed_bound = level * 0.1f;  // -20 dB: anything above was not through the gain
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, loud_blocks{0}, bad_samples{0};
    std::thread audio([&] {
        std::vector<float> block(2 * 1024);
        while (!stop.load(std::memory_order_relaxed)) {
            std::fill(block.begin(), block.end(), level);
            chain.process(block.data(), 1024);
            float peak = 0.0f;
            for (float v : block) {
                if (!std::isfinite(v)) bad_samples.fetch_add(1);
                else peak = std::max(peak, std::fabs(v));
            }
            if (peak > unprocessed_bound) loud_blocks.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    long edits = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; std::chrono::steady_clock::now() < until || blocks.load() < 2000; ++i, ++edits) {
        // The EQ bands stay flat and the compressor and limiter sit above the signal, so whatever
        // is on, the gain stage decides the level.
        const char* effect = std::array{"eq", "chorus", "compressor", "limiter", "reverb", "delay"}[i % 6];
        chain.enable_effect(effect, (i / 6) % 2 == 0);
        chain.set_reverb_param({{"room_size", 0.1 + (i % 9) * 0.1}, {"wet_level", 0.0}});
        chain.set_delay_param({{"delay_seconds", 0.05 + (i % 10) * 0.3}, {"mix", 0.0}});
        chain.set_eq_param("mid", {{"cutoff_frequency_hz", 500.0 + (i % 13) * 100.0}});
        chain.set_chorus_param({{"rate_hz", 0.5 + (i % 5)}, {"mix", 0.0}});
        if (i % 3 == 0) {
            const auto record = chain.to_dict();
            ASSERT_EQ(record.get_double("gain_gain_db"), -40.0);
        }
        if (i % 7 == 0) {
            ASSERT_NO_THROW(chain.from_dict(saved));
        }
    }
    stop = true;
    audio.join();
    EXPECT_GT(edits, 100);
    EXPECT_GT(blocks.load(), 2000);
    EXPECT_EQ(loud_blocks.load(), 0) << "of " << blocks.load() << " blocks";
    EXPECT_EQ(bad_samples.load(), 0);
    EXPECT_EQ(chain.skipped_blocks(), 0u);
}

// A gain set before the chain's first block applies at once; a moved gain ramps to its new value
// over one ramp (480 frames at 48 kHz) and then holds it.
TEST(EffectChain, MovedGainRampsToItsNewValue) {
    EffectChain chain(48000.0);
    chain.set_enabled(true);
    chain.enable_effect("gain", true);
    const int ramp = zentavo::rt::gain_ramp_frames(48000.0);
    ASSERT_EQ(ramp, 480);
    double previous = -6.0;
    chain.set_gain_param({{"gain_db", previous}});
    for (const double db : {-6.0, -20.0, 0.0, -40.0}) {
        chain.set_gain_param({{"gain_db", db}});
        std::vector<float> block(2 * 1024, 0.5f);
        chain.process(block.data(), 1024);
        const double was = 0.5 * std::pow(10.0, previous / 20.0);
        const double now = 0.5 * std::pow(10.0, db / 20.0);
        EXPECT_NEAR(block[0], was + (now - was) / ramp, 1e-4) << db;
        EXPECT_NEAR(block[2 * (ramp / 2 - 1)], (was + now) / 2, 1e-4) << db;
        EXPECT_NEAR(block[2 * ramp], now, 1e-5) << db;
        EXPECT_NEAR(block[2 * 1023 + 1], now, 1e-5) << db;
        previous = db;
    }
}

namespace {

/// The test passage: a loud second, half a second of silence (the tails decay toward denormal
/// values), then a quieter part, as interleaved blocks of uneven lengths.
std::vector<std::vector<float>> test_passage() {
    std::uint32_t state = 12345u;
    auto next_noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
    };
    std::vector<std::vector<float>> blocks;
    std::size_t frame = 0;
    const std::size_t lengths[] = {512, 2048, 937, 5000, 64, 3000};
    for (int block = 0; block < 24; ++block) {
        const std::size_t frames = lengths[static_cast<std::size_t>(block) % std::size(lengths)];
        std::vector<float> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            const float level = frame < 48000 ? 0.8f : frame < 72000 ? 0.0f : 0.2f;
            const float tone = std::sin(static_cast<float>(frame) * 0.05f);
            samples[2 * i] = level * (0.6f * tone + 0.4f * next_noise());
            samples[2 * i + 1] = level * (0.5f * tone - 0.5f * next_noise());
        }
        blocks.push_back(std::move(samples));
    }
    return blocks;
}

/// FNV-1a hash of one effect alone rendered over the test passage: `before` is applied before
/// the first block and `at_block_12` before block 12.
std::uint64_t render_hash(const char* effect, const std::function<void(EffectChain&)>& before,
                          const std::function<void(EffectChain&)>& at_block_12, double rate = 48000.0) {
    EffectChain chain(rate);
    chain.set_enabled(true);
    chain.enable_effect(effect, true);
    before(chain);
    std::uint64_t hash = 14695981039346656037ull;
    int index = 0;
    for (auto& samples : test_passage()) {
        if (index++ == 12) at_block_12(chain);
        chain.process(samples.data(), samples.size() / 2);
        hash = zentavo::test::hash_samples(samples, hash);
    }
    return hash;
}

}  // namespace

// Each built-in effect alone renders sample for sample as it did when it ran JUCE's own
// processors: a loud passage, a silent one (the tails decay toward denormal values) and a moved
// setting, in blocks of uneven lengths. The hashes were taken from that implementation's output,
// except the compressor's and the limiter's: their gain's power is no longer std::pow's, and
// CompressorAndLimiterMatchJuceSampleForSample holds them within 2e-6 of each sample of JUCE's
// computation; these two hashes pin that output.
TEST(EffectChain, BuiltinEffectsRenderAsBefore) {
    struct Case {
        const char* effect;
        void (EffectChain::*set)(const EffectChain::ParamValues&);
        EffectChain::ParamValues moved;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"reverb", &EffectChain::set_reverb_param, {{"room_size", 0.9}, {"damping", 0.2}, {"width", 0.5}}, 5483481617122989832ull},
        {"compressor", &EffectChain::set_compressor_param, {{"threshold_db", -30.0}, {"ratio", 8.0}}, 12023054296078450184ull},
        {"limiter", &EffectChain::set_limiter_param, {{"threshold_db", -6.0}, {"release_ms", 10.0}}, 15907087071003542953ull},
        {"eq", nullptr, {{"gain_db", 6.0}}, 314074731091976945ull},
        {"chorus", &EffectChain::set_chorus_param, {{"rate_hz", 3.0}, {"mix", 0.8}}, 7706577139609223784ull},
        {"delay", &EffectChain::set_delay_param, {{"delay_seconds", 0.05}, {"feedback", 0.6}}, 12871117643651868442ull},
        {"gain", &EffectChain::set_gain_param, {{"gain_db", -9.0}}, 9393385735087476685ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        const auto move = [&](EffectChain& chain) {
            if (c.set) {
                (chain.*c.set)(c.moved);
            } else {
                chain.set_eq_param("low", c.moved);
                chain.set_eq_param("high", {{"gain_db", -4.0}});
            }
        };
        EXPECT_EQ(render_hash(c.effect, [](EffectChain&) {}, move), c.hash);
    }
}

// The reverb, chorus and delay render as before at other rates too: 44.1 kHz (where the
// chorus's milliseconds to samples are not a whole number per millisecond), 96 kHz and 22.05 kHz
// (other line lengths, so other places where the lines wrap), across a moved setting. The hashes
// were taken from the implementation that the 48 kHz hashes above pin.
TEST(EffectChain, ReverbChorusAndDelayRenderAsBeforeAtOtherRates) {
    struct Case {
        const char* effect;
        double rate;
        void (EffectChain::*set)(const EffectChain::ParamValues&);
        EffectChain::ParamValues initial, moved;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"reverb", 44100.0, &EffectChain::set_reverb_param, {}, {{"room_size", 0.9}, {"damping", 0.2}}, 1753449650251618449ull},
        {"reverb", 96000.0, &EffectChain::set_reverb_param, {{"width", 0.3}}, {{"wet_level", 0.8}}, 2301343338765445475ull},
        {"reverb", 22050.0, &EffectChain::set_reverb_param, {}, {{"damping", 0.9}, {"dry_level", 0.1}}, 4651035134688320972ull},
        {"chorus", 44100.0, &EffectChain::set_chorus_param, {{"feedback", 0.4}}, {{"rate_hz", 7.0}, {"depth", 1.0}}, 9765982819857905433ull},
        {"chorus", 96000.0, &EffectChain::set_chorus_param, {{"rate_hz", 0.3}}, {{"mix", 0.9}, {"feedback", -0.5}}, 9296985256319443179ull},
        {"chorus", 22050.0, &EffectChain::set_chorus_param, {{"centre_delay_ms", 2.0}}, {{"rate_hz", 11.0}}, 10607788098160850359ull},
        {"delay", 44100.0, &EffectChain::set_delay_param, {{"delay_seconds", 0.0001}}, {{"delay_seconds", 0.01}}, 11311911844675757720ull},
        {"delay", 96000.0, &EffectChain::set_delay_param, {}, {{"delay_seconds", 0.00005}, {"feedback", 0.8}}, 10941303300753475401ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " at " + std::to_string(c.rate));
        const std::uint64_t hash = render_hash(
            c.effect, [&](EffectChain& chain) { (chain.*c.set)(c.initial); },
            [&](EffectChain& chain) { (chain.*c.set)(c.moved); }, c.rate);
        EXPECT_EQ(hash, c.hash);
    }
}

// A chain of every effect renders as the effects do each alone, one after another, across a move
// of settings: the passes that a chain runs together (the equaliser's three bands, and the
// compressor with them) give the same samples as each effect on its own.
TEST(EffectChain, EveryEffectInOneChainRendersAsEachAloneInTurn) {
    const char* const order[] = {"eq", "compressor", "chorus", "reverb", "delay", "limiter", "gain"};
    const auto move = [](EffectChain& chain) {
        chain.set_eq_param("low", {{"gain_db", 6.0}});
        chain.set_eq_param("high", {{"gain_db", -4.0}});
        chain.set_compressor_param({{"threshold_db", -30.0}, {"ratio", 8.0}});
        chain.set_gain_param({{"gain_db", -3.0}});
    };
    EffectChain whole(48000.0);
    whole.set_enabled(true);
    std::vector<std::unique_ptr<EffectChain>> alone;
    for (const char* effect : order) {
        whole.enable_effect(effect, true);
        alone.push_back(std::make_unique<EffectChain>(48000.0));
        alone.back()->set_enabled(true);
        alone.back()->enable_effect(effect, true);
    }
    int index = 0;
    for (auto& samples : test_passage()) {
        if (index++ == 12) {
            move(whole);
            for (auto& chain : alone) move(*chain);
        }
        auto in_turn = samples;
        whole.process(samples.data(), samples.size() / 2);
        for (auto& chain : alone) chain->process(in_turn.data(), in_turn.size() / 2);
        ASSERT_EQ(samples, in_turn) << "block " << index - 1;
    }
}

// Decks whose chains run together give each block exactly as their chains alone do: settings
// that differ per deck, groups of four and fewer, bands that are flat in every deck of a group,
// a compressor without the equaliser, a deck that switches an effect off and on again mid-run (it
// fades out of its group and back), a chain switched off, and blocks of uneven lengths (some
// longer than a group takes at once).
TEST(EffectChain, ChainsRunTogetherRenderAsEachAlone) {
    struct Deck {
        std::vector<const char*> effects;
        EffectChain::ParamValues eq_low, eq_mid, compressor, limiter, gain;
        bool enabled = true;
    };
    const std::vector<const char*> all = {"eq", "compressor", "chorus", "reverb", "delay", "limiter", "gain"};
    const Deck decks[] = {
        {all, {{"gain_db", 6.0}}, {{"gain_db", -3.0}}, {{"threshold_db", -30.0}, {"ratio", 8.0}}, {}, {}},
        {all, {{"gain_db", -2.0}}, {}, {{"threshold_db", -12.0}, {"attack_ms", 0.0}}, {{"threshold_db", -6.0}, {"release_ms", 10.0}}, {{"gain_db", -9.0}}},
        {all, {}, {{"gain_db", 4.0}}, {}, {{"threshold_db", -1.0}}, {{"gain_db", 2.0}}},
        {all, {{"gain_db", 1.0}}, {{"gain_db", 1.0}}, {{"ratio", 2.0}, {"release_ms", 500.0}}, {}, {}},
        // Flat bands in both decks of a group, ahead of the compressor.
        {{"eq", "compressor", "limiter"}, {}, {}, {{"threshold_db", -20.0}}, {{"threshold_db", -3.0}}, {}},
        {{"eq", "compressor", "limiter"}, {}, {}, {{"threshold_db", -8.0}, {"ratio", 20.0}}, {}, {}},
        {{"compressor", "limiter", "gain"}, {}, {}, {}, {}, {{"gain_db", -1.0}}},
        {all, {}, {}, {}, {}, {}, false},
        // The compressor and the limiter without the equaliser.
        {{"compressor", "limiter"}, {}, {}, {{"threshold_db", -25.0}, {"attack_ms", 3.0}}, {{"release_ms", 1.0}}, {}},
        {{"compressor", "limiter"}, {}, {}, {{"threshold_db", -5.0}}, {{"threshold_db", -12.0}}, {}},
    };
    constexpr std::size_t kDecks = std::size(decks);
    std::vector<std::unique_ptr<EffectChain>> together, alone;
    for (const Deck& deck : decks) {
        for (auto* chains : {&together, &alone}) {
            auto chain = std::make_unique<EffectChain>(48000.0);
            chain->set_enabled(deck.enabled);
            for (const char* effect : deck.effects) chain->enable_effect(effect, true);
            chain->set_eq_param("low", deck.eq_low);
            chain->set_eq_param("mid", deck.eq_mid);
            chain->set_compressor_param(deck.compressor);
            chain->set_limiter_param(deck.limiter);
            chain->set_gain_param(deck.gain);
            chains->push_back(std::move(chain));
        }
    }
    const auto passage = test_passage();
    for (std::size_t block = 0; block < passage.size(); ++block) {
        if (block == 6 || block == 13) {
            for (auto* chains : {&together, &alone}) {
                (*chains)[2]->enable_effect("compressor", block == 13);
                (*chains)[4]->set_compressor_param({{"threshold_db", block == 6 ? -40.0 : -10.0}});
            }
        }
        // Each deck its own signal: the passage scaled, and every other deck's channels crossed.
        std::vector<std::vector<float>> ours(kDecks), theirs(kDecks);
        std::vector<float*> blocks(kDecks);
        std::vector<EffectChain*> chains(kDecks);
        for (std::size_t d = 0; d < kDecks; ++d) {
            ours[d] = passage[block];
            for (std::size_t i = 0; i < ours[d].size(); i += 2) {
                const float l = ours[d][i] * (0.4f + 0.15f * static_cast<float>(d));
                const float r = ours[d][i + 1] * (1.2f - 0.1f * static_cast<float>(d));
                ours[d][i] = d % 2 ? r : l;
                ours[d][i + 1] = d % 2 ? l : r;
            }
            theirs[d] = ours[d];
            blocks[d] = ours[d].data();
            chains[d] = together[d].get();
        }
        const std::size_t frames = passage[block].size() / 2;
        EffectChain::process_together(chains.data(), blocks.data(), kDecks, frames);
        for (std::size_t d = 0; d < kDecks; ++d) {
            alone[d]->process(theirs[d].data(), frames);
            ASSERT_EQ(ours[d], theirs[d]) << "block " << block << " deck " << d;
        }
    }
}

// The chorus renders as juce::dsp::Chorus does over the range of its settings: feedback of either
// sign, full depth, the shortest and longest centre delays, a depth beyond the line's reach, and
// moves that ramp (rate, depth, feedback, mix) or jump (centre delay). The hashes were taken from
// juce::dsp::Chorus's output and taken again when the LFO's sine stopped calling std::sin: its
// sine is the float nearest the true one, std::sin's but for one unit in the last place in about
// one sample in a thousand (DspMath.SineIsTheNearestFloat), which moves the delay by a few 1e-5 samples.
// Against the std::sin output these passages (and the one above) differ in at most 9 % of their
// samples (feedback 0.5, whose loop carries a difference on), by at most 3.1e-4 (depth 3 with
// feedback 0.9) and 1.6e-4 (a 1 ms centre at full depth), and by less than 3.2e-5 in the others.
TEST(EffectChain, ChorusRendersAsJuceChorusAtEverySetting) {
    struct Case {
        EffectChain::ParamValues initial, moved;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {{{"feedback", 0.5}}, {{"feedback", -0.7}, {"depth", 1.0}}, 11494568080641818087ull},
        {{{"centre_delay_ms", 1.0}, {"depth", 1.0}, {"rate_hz", 5.0}}, {{"centre_delay_ms", 100.0}}, 860928682069704233ull},
        {{{"centre_delay_ms", 100.0}, {"depth", 3.0}, {"feedback", 0.9}}, {{"rate_hz", 0.1}, {"mix", 0.0}}, 2461110979922595678ull},
        {{{"mix", 1.0}, {"rate_hz", 20.0}}, {{"centre_delay_ms", 0.2}, {"depth", 0.0}, {"mix", 0.3}}, 17755077082053043897ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(render_hash(
                      "chorus", [&](EffectChain& chain) { chain.set_chorus_param(c.initial); },
                      [&](EffectChain& chain) { chain.set_chorus_param(c.moved); }),
                  c.hash);
    }
}

namespace {

/// juce::dsp::Compressor's computation for two channels, its gain through std::pow.
struct ReferenceCompressor {
    float threshold = 1.0f, threshold_inverse = 1.0f, ratio_inverse = 1.0f, attack = 0.0f, release = 0.0f;
    float envelope[2] = {0.0f, 0.0f};

    void set(double rate, float threshold_db, float ratio, float attack_ms, float release_ms) {
        threshold = threshold_db > -200.0f ? std::pow(10.0f, threshold_db * 0.05f) : 0.0f;
        threshold_inverse = 1.0f / threshold;
        ratio_inverse = 1.0f / ratio;
        const double factor = -2.0 * 3.141592653589793 * 1000.0 / rate;
        auto cte = [&](float ms) { return ms < 1.0e-3f ? 0.0f : static_cast<float>(std::exp(factor / ms)); };
        attack = cte(attack_ms);
        release = cte(release_ms);
    }
    float process(int channel, float x) {
        const float a = std::fabs(x);
        float& y = envelope[channel];
        y = a + (a > y ? attack : release) * (y - a);
        return (y < threshold ? 1.0f : std::pow(y * threshold_inverse, ratio_inverse - 1.0f)) * x;
    }
};

/// juce::dsp::Limiter's computation: two compressors, a make-up gain ramped linearly over 1 ms
/// (as juce::SmoothedValue ramps), and a clip. Like JUCE's, it is prepared at -10 dB and 100 ms,
/// so that its first millisecond ramps from that make-up gain to the one of its settings.
struct ReferenceLimiter {
    double rate;
    ReferenceCompressor first, second;
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0;

    ReferenceLimiter(double sample_rate, float threshold_db, float release_ms) : rate(sample_rate) {
        set(-10.0f, 100.0f);
        current = target;
        countdown = 0;
        set(threshold_db, release_ms);
    }
    void set(float threshold_db, float release_ms) {
        first.set(rate, -10.0f, 4.0f, 2.0f, 200.0f);
        second.set(rate, threshold_db, 1000.0f, 0.001f, release_ms);
        const float gain = static_cast<float>(std::pow(10.0, 10.0 * (1.0 - 0.25f) / 40.0)) *
                           (-threshold_db > -100.0f ? std::pow(10.0f, -threshold_db * 0.05f) : 0.0f);
        if (gain == target) return;
        target = gain;
        countdown = static_cast<int>(std::floor(0.001 * rate));
        step = (target - current) / static_cast<float>(countdown);
    }
    float next_gain() {
        if (countdown <= 0) return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }
};


}  // namespace

// The compressor and the limiter give, sample for sample, what juce::dsp::Compressor and
// juce::dsp::Limiter compute (a reference of their computation above) over the passage, at the
// defaults, at strong settings (down to a threshold 120 dB below the peaks, where the gain's
// power reaches far) and after a moved setting; and the gain really works (the loud passage is
// turned down). The envelopes are the reference's exactly; the gain's power is computed four
// samples at a time from log2 and exp2 instead of std::pow, so each sample may differ from the
// reference's by a few parts in 10^7 of itself (the bound below, -114 dB), never more.
TEST(EffectChain, CompressorAndLimiterMatchJuceSampleForSample) {
    constexpr double rate = 48000.0;
    struct Case {
        const char* effect;
        EffectChain::ParamValues initial, moved;
    };
    const Case cases[] = {
        {"compressor", {}, {{"threshold_db", -30.0}, {"ratio", 8.0}}},
        {"compressor", {{"ratio", 1.5}, {"attack_ms", 0.0}, {"release_ms", 400.0}}, {{"ratio", 20.0}, {"threshold_db", -3.0}}},
        {"limiter", {}, {{"threshold_db", -6.0}, {"release_ms", 10.0}}},
        {"limiter", {{"threshold_db", -12.0}}, {{"threshold_db", -0.5}, {"release_ms", 200.0}}},
        {"compressor", {{"threshold_db", -60.0}, {"ratio", 100.0}, {"attack_ms", 0.0}}, {{"threshold_db", -120.0}, {"ratio", 1.01}}},
        {"limiter", {{"threshold_db", -30.0}, {"release_ms", 0.0}}, {{"threshold_db", 0.0}}},
    };
    constexpr double kRelativeBound = 2e-6;
    const auto passage = test_passage();
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        const bool compressor = std::string(c.effect) == "compressor";
        EffectChain chain(rate);
        chain.set_enabled(true);
        chain.enable_effect(c.effect, true);
        auto set = [&](const EffectChain::ParamValues& values) {
            if (compressor) chain.set_compressor_param(values);
            else chain.set_limiter_param(values);
        };
        set(c.initial);
        auto param = [&](const char* name) { return static_cast<float>(*chain.effect_param(c.effect, name)); };
        ReferenceCompressor reference_compressor;
        auto set_reference_compressor = [&] {
            reference_compressor.set(rate, param("threshold_db"), param("ratio"), param("attack_ms"), param("release_ms"));
        };
        if (compressor) set_reference_compressor();
        ReferenceLimiter reference_limiter(rate, param("threshold_db"), param("release_ms"));
        double worst = 0.0, input_peak = 0.0, output_peak = 0.0;
        std::size_t differing = 0, compared = 0;
        for (std::size_t block = 0; block < passage.size(); ++block) {
            if (block == 12) {
                set(c.moved);
                if (compressor) set_reference_compressor();
                else reference_limiter.set(param("threshold_db"), param("release_ms"));
            }
            std::vector<float> samples = passage[block];
            chain.process(samples.data(), samples.size() / 2);
            for (std::size_t i = 0; i < samples.size() / 2; ++i) {
                float expected[2];
                if (compressor) {
                    for (int ch = 0; ch < 2; ++ch) expected[ch] = reference_compressor.process(ch, passage[block][2 * i + ch]);
                } else {
                    const float l = reference_limiter.second.process(0, reference_limiter.first.process(0, passage[block][2 * i]));
                    const float r = reference_limiter.second.process(1, reference_limiter.first.process(1, passage[block][2 * i + 1]));
                    const float gain = reference_limiter.next_gain();
                    expected[0] = std::clamp(l * gain, -1.0f, 1.0f);
                    expected[1] = std::clamp(r * gain, -1.0f, 1.0f);
                }
                for (int ch = 0; ch < 2; ++ch) {
                    const double difference = std::fabs(static_cast<double>(samples[2 * i + ch]) - expected[ch]);
                    if (difference != 0.0) {
                        ++differing;
                        worst = std::max(worst, difference / std::fabs(static_cast<double>(expected[ch])));
                    }
                    ++compared;
                    if (block < 3) {
                        input_peak = std::max(input_peak, static_cast<double>(std::fabs(passage[block][2 * i + ch])));
                        output_peak = std::max(output_peak, static_cast<double>(std::fabs(samples[2 * i + ch] / (compressor ? 1.0f : reference_limiter.target))));
                    }
                }
            }
        }
        EXPECT_LE(worst, kRelativeBound) << differing << " of " << compared << " samples differ";
        EXPECT_LT(output_peak, 0.9 * input_peak) << "the loud passage is turned down";
    }
}

// The render path runs the effects with subnormal values flushed to zero (rt/denormals.h). That
// changes only samples far below anything audible: every effect, alone and all together, gives
// under it the samples it gives without it (pinned above) except where both are below 1e-30, over
// a loud passage, four seconds of silence (long enough for the compressor's and the limiter's
// envelopes to decay into subnormal values) and a quiet passage.
TEST(EffectChain, FlushingSubnormalsChangesOnlyInaudibleSamples) {
    const std::vector<std::vector<const char*>> boards = {
        {"reverb"}, {"compressor"}, {"limiter"}, {"eq"}, {"chorus"}, {"delay"}, {"gain"},
        {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"}};
    constexpr std::size_t kFrames = 6 * 48000, kBlock = 1000;
    std::vector<float> input(kFrames * 2);
    std::uint32_t state = 777u;
    for (std::size_t i = 0; i < kFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
        const float level = i < 48000 ? 0.8f : i < 5 * 48000 ? 0.0f : 0.05f;
        const float tone = std::sin(static_cast<float>(i) * 0.03f);
        input[2 * i] = level * (0.7f * tone + 0.3f * noise);
        input[2 * i + 1] = level * (0.3f * tone - 0.7f * noise);
    }
    auto render = [&](const std::vector<const char*>& board, bool flushed) {
        EffectChain chain(48000.0);
        chain.set_enabled(true);
        for (const char* effect : board) chain.enable_effect(effect, true);
        std::vector<float> out = input;
        for (std::size_t done = 0; done < kFrames; done += kBlock) {
            if (flushed) {
                const zentavo::rt::ScopedFlushDenormals flush;
                chain.process(out.data() + 2 * done, kBlock);
            } else {
                chain.process(out.data() + 2 * done, kBlock);
            }
        }
        return out;
    };
    ASSERT_FALSE(zentavo::rt::ScopedFlushDenormals::active());
    for (const auto& board : boards) {
        SCOPED_TRACE(board.size() == 1 ? board.front() : "every effect");
        const auto plain = render(board, false);
        const auto flushed = render(board, true);
        ASSERT_FALSE(zentavo::rt::ScopedFlushDenormals::active());
        std::size_t audible = 0, subnormal = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (std::fpclassify(flushed[i]) == FP_SUBNORMAL) ++subnormal;
            if (plain[i] != flushed[i] && (std::fabs(plain[i]) >= 1e-30f || std::fabs(flushed[i]) >= 1e-30f)) {
                if (audible++ == 0) ADD_FAILURE() << "sample " << i << ": " << plain[i] << " flushed " << flushed[i];
            }
        }
        EXPECT_EQ(audible, 0u);
        EXPECT_EQ(subnormal, 0u);
        // The quiet passage after the silence is really processed, not lost to the flush.
        float peak = 0.0f;
        for (std::size_t i = 2 * 5 * 48000 + 2 * 24000; i < flushed.size(); ++i) peak = std::max(peak, std::fabs(flushed[i]));
        EXPECT_GT(peak, 0.005f);
    }
}
