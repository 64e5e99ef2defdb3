// Decoded audio shared between decks that play the same file, and the cache that shares it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "audio/engine/decoded_file_cache.h"
#include "support/eventually.h"
#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"

using namespace zentavo;
using audio::DecodedAudio;
using audio::DecodedFileCache;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 20 * 48000;

/// Frame n of the saw fixture: (n mod 1000) / 2000 on both channels.
float saw(std::int64_t n) { return static_cast<float>(n % 1000) / 2000.0f; }

bool make_saw_wav(const fs::path& path) {
    return test::make_lavfi_audio(path, "aevalsrc=mod(n\\,1000)/2000|mod(n\\,1000)/2000:s=48000",
                                  {"-af", fmt::format("atrim=end_sample={}", kFrames), "-c:a", "pcm_f32le"});
}

/// Resident memory of this process in bytes.
std::int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

/// The mixer's output for one block (master volume 1) is tanh of the sum of the playing decks: checks it against
/// `expected(frame in block)` for the left channel.
template <typename Expected>
void expect_block(const std::vector<float>& out, Expected expected) {
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        ASSERT_NEAR(out[2 * i], std::tanh(expected(static_cast<std::int64_t>(i))), 1e-5) << "frame " << i;
    }
}

}  // namespace

TEST(SharedDecodes, DecksOfOneFileHoldOneDecodeAndPlayOnTheirOwn) {
    test::TempDir dir("shared");
    const fs::path file = dir.path / "saw.wav";
    ASSERT_TRUE(make_saw_wav(file));
    test::OfflineMixer rig(3);
    auto& mixer = *rig.mixer;
    mixer.set_master_volume(1.0);
    const auto shared = rig.engine->shared_decodes();
    auto first = mixer.get_deck(0), second = mixer.get_deck(1), other = mixer.get_deck(2);

    ASSERT_TRUE(rig.load_and_play(0, file, /*loop=*/true));
    const std::size_t one_copy = static_cast<std::size_t>(kFrames) * 2 * sizeof(float);
    EXPECT_EQ(shared->stats().files, 1u);
    EXPECT_GE(shared->stats().bytes, one_copy);

    const std::int64_t before = resident_bytes();
    ASSERT_TRUE(rig.load_and_play(1, file));
    const std::int64_t grown = resident_bytes() - before;
    ASSERT_TRUE(first->cache_entry() && second->cache_entry());
    EXPECT_EQ(first->cache_entry()->audio.get(), second->cache_entry()->audio.get());
    EXPECT_EQ(shared->stats().files, 1u);
    EXPECT_LT(shared->stats().bytes, 2 * one_copy);
    EXPECT_LT(grown, static_cast<std::int64_t>(one_copy / 4)) << "the second deck decoded the file again";

    // The same audio under another name (a copy: another file) is a decode of its own.
    const fs::path copy = dir.path / "copy.wav";
    fs::copy_file(file, copy);
    ASSERT_TRUE(other->load_file(copy.string()) && mixer.ensure_deck_loaded(*other));
    EXPECT_NE(other->cache_entry()->audio.get(), first->cache_entry()->audio.get());
    EXPECT_EQ(shared->stats().files, 2u);
    EXPECT_GE(shared->stats().bytes, 2 * one_copy);
    other->unload();
    mixer.clear_deck_cache(other->deck_id());

    // Each deck reads the one buffer at its own position, with its own loop flag.
    constexpr std::int64_t kBlock = test::OfflineMixer::kBlock;
    second->seek_samples(kFrames - 1000);
    expect_block(rig.render(), [](std::int64_t i) { return saw(i) + (i < 1000 ? saw(kFrames - 1000 + i) : 0.0f); });
    expect_block(rig.render(), [](std::int64_t i) { return saw(kBlock + i); });
    EXPECT_FALSE(second->is_playing());  // ran out; the looping deck plays on
    EXPECT_TRUE(first->is_playing());
    ASSERT_TRUE(second->play());
    expect_block(rig.render(), [](std::int64_t i) { return saw(2 * kBlock + i) + saw(i); });

    // Unloading one deck leaves the other playing its audio.
    second->unload();
    mixer.clear_deck_cache(second->deck_id());
    mixer.process_pending_events();
    expect_block(rig.render(), [](std::int64_t i) { return saw(3 * kBlock + i); });
    EXPECT_TRUE(first->is_playing());
    EXPECT_EQ(shared->stats().files, 1u);

    // The decode goes once the last deck lets go of it.
    first->unload();
    mixer.clear_deck_cache(first->deck_id());
    mixer.process_pending_events();
    EXPECT_EQ(shared->stats().files, 0u);
}

TEST(SharedDecodes, AFileChangedOnDiskIsANewDecodeAndThePlayingDeckKeepsItsAudio) {
    test::TempDir dir("shared");
    const fs::path file = dir.path / "song.wav";
    ASSERT_TRUE(make_saw_wav(file));
    test::OfflineMixer rig(2);
    rig.mixer->set_master_volume(1.0);
    auto first = rig.mixer->get_deck(0), second = rig.mixer->get_deck(1);
    ASSERT_TRUE(rig.load_and_play(0, file, true));
    const auto old_identity = DecodedFileCache::identify(file.string(), test::OfflineMixer::kRate);

    // Rewritten in place with other samples of the same length and format.
    ASSERT_TRUE(test::make_constant_wav(file, 0.25, kFrames));
    ASSERT_NE(DecodedFileCache::identify(file.string(), test::OfflineMixer::kRate), old_identity);
    ASSERT_TRUE(rig.load_and_play(1, file));
    EXPECT_NE(first->cache_entry()->audio.get(), second->cache_entry()->audio.get());
    EXPECT_EQ(rig.engine->shared_decodes()->stats().files, 2u);
    expect_block(rig.render(), [](std::int64_t i) { return saw(i) + 0.25f; });
}

TEST(SharedDecodes, CallersOfOneFileWaitForTheDecodeThatRuns) {
    test::TempDir dir("shared");
    const fs::path file = dir.path / "tone.wav";
    ASSERT_TRUE(test::make_constant_wav(file, 0.5, 4800));
    struct Case {
        const char* what;
        bool succeeds;        // the first decode gives audio
        bool owner_cancels;   // the first caller gives up during its decode
        int expected_decodes; // decodes run by the four callers
        int expected_audio;   // callers that get audio
    };
    const Case cases[] = {
        {"success is shared", true, false, 1, 4},
        {"a failure is not tried again by the waiters", false, false, 1, 0},
        {"a cancelled decode is taken over by a waiter", false, true, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedFileCache cache;
        std::atomic<int> decodes{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> owner_gave_up{false};
        auto decode = [&]() -> std::shared_ptr<const DecodedAudio> {
            const int n = ++decodes;
            if (n == 1) {
                released.wait();
                if (!c.succeeds) return nullptr;
            }
            return test::make_decoded({0.5f, 0.5f});
        };
        std::vector<std::future<std::shared_ptr<const DecodedAudio>>> callers;
        callers.push_back(std::async(std::launch::async, [&] {
            return cache.obtain(file.string(), 48000, [&] { return owner_gave_up.load(); }, decode);
        }));
        ASSERT_TRUE(test::eventually([&] { return decodes.load() == 1; }, std::chrono::seconds(30),
                                         std::chrono::milliseconds(2)));
        for (int i = 0; i < 3; ++i)
            callers.push_back(
                std::async(std::launch::async, [&] { return cache.obtain(file.string(), 48000, {}, decode); }));
        ASSERT_TRUE(test::eventually([&] { return cache.stats().waiting == 3; }, std::chrono::seconds(30),
                                         std::chrono::milliseconds(2)));
        if (c.owner_cancels) owner_gave_up = true;
        release.set_value();
        std::vector<std::shared_ptr<const DecodedAudio>> results;
        for (auto& caller : callers) results.push_back(caller.get());
        EXPECT_EQ(decodes.load(), c.expected_decodes);
        int with_audio = 0;
        for (const auto& result : results) {
            if (!result) continue;
            ++with_audio;
            EXPECT_EQ(result.get(), results.back().get()) << "every caller holds the one decode";
        }
        EXPECT_EQ(with_audio, c.expected_audio);
        // A later caller after a failure tries the file again.
        if (!c.succeeds && !c.owner_cancels) {
            EXPECT_TRUE(cache.obtain(file.string(), 48000, {}, decode));
            EXPECT_EQ(decodes.load(), 2);
        }
    }
}
