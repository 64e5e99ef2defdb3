// The engine's render threads: the pool hands out every item exactly once, also to two callers
// at the same time, and a mixer whose decks are shared out with the render threads gives the very
// same blocks, positions, meters and hooks as one that renders every deck on the calling thread,
// while the deck list, the transport and the effects change between blocks. Run this program in
// the thread-sanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/render_pool.h"
#include "rt/denormals.h"
#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"

using namespace zentavo;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

constexpr const char* kEffects[] = {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"};

struct Marks {
    std::vector<std::atomic<int>> seen;
    std::atomic<int> on_pool{0};
    explicit Marks(std::size_t n) : seen(n) {}
};

void mark(void* context, std::size_t index, bool on_pool_thread) noexcept {
    auto& marks = *static_cast<Marks*>(context);
    marks.seen[index].fetch_add(1, std::memory_order_relaxed);
    if (on_pool_thread) marks.on_pool.fetch_add(1, std::memory_order_relaxed);
    // Enough work per item that the woken threads take part.
    volatile double x = 0.0;
    for (int i = 0; i < 2000; ++i) x = x + i * 0.5;
}

/// A short piece of music-like sound (a sweep under noise) made with sox.
bool make_music(const test::fs::path& path, int rate, const char* seconds, int low, int high) {
    const auto result = utils::run_process({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16",
                                            path.string(), "synth", seconds, "sine",
                                            std::to_string(low) + "-" + std::to_string(high), "pinknoise", "vol",
                                            "0.4"},
                                           std::chrono::seconds(30));
    return result.started && result.exit_status == 0;
}

void all_effects(audio::EffectChain& chain, bool on) {
    chain.set_enabled(on);
    for (const char* effect : kEffects) chain.enable_effect(effect, on);
}

/// One mixer and the ends of playback it reported, in order.
struct Rig {
    test::OfflineMixer offline;
    std::mutex mutex;
    std::vector<int> ends;

    Rig(int decks, int render_threads) : offline(decks, test::OfflineMixer::kBlock, render_threads) {}
    audio::Mixer& mixer() { return *offline.mixer; }

    void watch(audio::Deck& deck) {
        deck.set_on_playback_end([this](int id) {
            std::lock_guard lock(mutex);
            ends.push_back(id);
        });
    }
};

}  // namespace

TEST(RenderPool, EveryItemRunsOnceAlsoForTwoCallersAtOnce) {
    audio::RenderPool pool(3);
    ASSERT_EQ(pool.thread_count(), 3);
    for (std::size_t count : {1u, 2u, 3u, 7u, 64u, 513u}) {
        for (int round = 0; round < 20; ++round) {
            Marks marks(count);
            pool.run(&mark, &marks, count, 3);
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(marks.seen[i].load(), 1) << count << " item " << i;
        }
    }
    EXPECT_GT(pool.items_on_pool_threads(), 0u);

    // A second caller while the pool is busy runs its items itself; nobody waits for nobody.
    std::atomic<int> failures{0};
    auto caller = [&] {
        for (int round = 0; round < 300; ++round) {
            Marks marks(40);
            pool.run(&mark, &marks, 40, 3);
            for (auto& seen : marks.seen)
                if (seen.load() != 1) failures.fetch_add(1);
        }
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    // Without threads, or without helpers, everything runs on the caller.
    audio::RenderPool none(0);
    Marks marks(5);
    none.run(&mark, &marks, 5, 4);
    pool.run(&mark, &marks, 5, 0);
    for (auto& seen : marks.seen) EXPECT_EQ(seen.load(), 2);
    EXPECT_EQ(marks.on_pool.load(), 0);
}

TEST(ParallelRender, SixteenDecksWithEveryEffectGiveTheSingleThreadBlocks) {
    test::TempDir dir("parallel-render");
    const test::fs::path files[] = {dir.path / "a.wav", dir.path / "b.wav", dir.path / "c.wav", dir.path / "d.wav"};
    ASSERT_TRUE(make_music(files[0], 48000, "3", 100, 900));
    ASSERT_TRUE(make_music(files[1], 44100, "1.3", 300, 2000));  // resampled, ends during the run
    ASSERT_TRUE(make_music(files[2], 48000, "0.03", 500, 600));   // shorter than a block
    ASSERT_TRUE(make_music(files[3], 48000, "5", 60, 5000));

    Rig parallel(16, 3), single(16, 0);
    Rig* rigs[] = {&parallel, &single};
    for (Rig* rig : rigs) {
        auto& mixer = rig->mixer();
        mixer.set_master_volume(0.9);
        all_effects(mixer.master_effects(), true);
        int i = 0;
        for (const auto& deck : mixer.deck_snapshot()) {
            rig->watch(*deck);
            ASSERT_TRUE(rig->offline.load_and_play(i, files[i % 4], i % 5 != 1));
            deck->set_volume(0.3 + 0.04 * i);
            deck->set_balance(-0.8 + 0.1 * i);
            all_effects(*deck->effects(), true);
            deck->effects()->set_reverb_param({{"room_size", 0.2 + 0.05 * i}});
            deck->effects()->set_delay_param({{"delay_seconds", 0.01 + 0.003 * i}});
            ++i;
        }
    }

    // The same edits on both mixers between blocks: a moving deck list, transport, effects, modes.
    auto edit = [](Rig& rig, int block) {
        auto& mixer = rig.mixer();
        const auto decks = mixer.deck_snapshot();
        switch (block % 25) {
            case 3: mixer.move_deck(decks.front()->deck_id(), static_cast<int>(decks.size()) - 1); break;
            case 6: {
                auto deck = mixer.create_deck(block % 7);
                rig.watch(*deck);
                deck->load_file(decks[1]->file_path().value_or(""));
                deck->set_loop(true);
                mixer.ensure_deck_loaded(*deck);
                all_effects(*deck->effects(), true);
                deck->play();
                break;
            }
            case 9: mixer.remove_deck(decks[static_cast<std::size_t>(block) % decks.size()]->deck_id()); break;
            case 12: decks[2]->toggle_play_pause(); break;
            case 14: decks[3]->seek_samples(block * 101); break;
            case 16: decks[4]->effects()->enable_effect("chorus", false); break;
            case 18: decks[5]->effects()->set_enabled(block % 2 == 0); break;
            case 20: mixer.move_deck(decks.back()->deck_id(), 0); break;
            default: break;
        }
        if (block == 60) mixer.set_mode("solo");
        if (block == 70) mixer.set_active_deck(3);
        if (block == 100) {
            mixer.set_mode("automatic");
            mixer.set_crossfade_duration(0.5);
        }
        if (block == 110) mixer.next_deck(true);
        if (block == 150) mixer.set_mode("mixer");
    };

    const std::size_t frames = test::OfflineMixer::kBlock;
    std::vector<float> a(frames * 2), b(frames * 2);
    for (int block = 0; block < 200; ++block) {
        for (Rig* rig : rigs) edit(*rig, block);
        parallel.offline.callback(a.data(), frames);
        single.offline.callback(b.data(), frames);
        // The hooks of this block run now, before the next edits (a removed deck has none).
        parallel.mixer().process_pending_events();
        single.mixer().process_pending_events();
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "block " << block;
        const auto pa = parallel.mixer().deck_snapshot(), pb = single.mixer().deck_snapshot();
        ASSERT_EQ(pa.size(), pb.size());
        for (std::size_t i = 0; i < pa.size(); ++i) {
            ASSERT_EQ(pa[i]->deck_id(), pb[i]->deck_id());
            ASSERT_EQ(pa[i]->position(), pb[i]->position()) << "block " << block << " deck " << i;
            ASSERT_EQ(pa[i]->rms_level(), pb[i]->rms_level()) << "block " << block << " deck " << i;
            ASSERT_EQ(pa[i]->is_playing(), pb[i]->is_playing()) << "block " << block << " deck " << i;
        }
    }
    {
        std::scoped_lock lock(parallel.mutex, single.mutex);
        EXPECT_EQ(parallel.ends, single.ends);
        EXPECT_FALSE(parallel.ends.empty()) << "no deck ran out during the run";
    }

    // The render threads did take part, and nothing went unprocessed.
    const auto& pool = parallel.offline.engine->render_pool();
    EXPECT_GE(pool.parallel_runs(), 150u);
    EXPECT_GT(pool.items_on_pool_threads(), 0u);
    for (const auto& deck : parallel.mixer().deck_snapshot()) EXPECT_EQ(deck->effects()->skipped_blocks(), 0u);
}

TEST(ParallelRender, EditsWhileThePoolRenders) {
    // For the thread sanitizer: the control side changes decks and effects while another thread
    // renders blocks that the render threads share.
    test::TempDir dir("parallel-edit");
    const auto file = dir.path / "music.wav";
    ASSERT_TRUE(make_music(file, 48000, "2", 200, 800));
    test::OfflineMixer rig(6, 512, 3);
    auto& mixer = *rig.mixer;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rig.load_and_play(i, file, i != 2));
        all_effects(*mixer.get_deck(i)->effects(), true);
    }
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<float> out(512 * 2);
        for (int i = 0; i < 3000; ++i) rig.callback(out.data(), 512);
        done = true;
    });
    for (int round = 0; !done; ++round) {
        const auto decks = mixer.deck_snapshot();
        auto& deck = *decks[static_cast<std::size_t>(round) % decks.size()];
        deck.effects()->set_reverb_param({{"room_size", 0.1 + (round % 8) * 0.1}});
        deck.effects()->enable_effect("delay", round % 2 == 0);
        deck.set_volume((round % 10) / 10.0);
        deck.seek_samples(round * 13);
        if (round % 5 == 0) {
            auto added = mixer.create_deck();
            added->load_file(file.string());
            mixer.ensure_deck_loaded(*added);
            all_effects(*added->effects(), true);
            added->play();
        }
        if (mixer.num_decks() > 9) mixer.remove_deck(decks.front()->deck_id());
        if (round % 7 == 0) mixer.set_mode(round % 2 ? "solo" : "mixer");
        (void)deck.rms_level_db();
        (void)deck.position();
    }
    renderer.join();
    EXPECT_GT(rig.engine->render_pool().parallel_runs(), 0u);
}

// Subnormal values (a decaying tail's last steps) are zero on the render path, whichever thread
// renders the deck: decks that play subnormal samples give an exactly silent block, with every
// deck rendered on the calling thread and with the decks shared out with the render threads. The
// caller's own floating-point state is left as it was.
TEST(ParallelRender, SubnormalValuesAreFlushedOnEveryRenderThread) {
    test::TempDir dir("flush");
    const auto file = dir.path / "tiny.wav";
    ASSERT_TRUE(test::make_constant_wav(file, 0.25, 4800));  // only the path is used: the audio is published below
    constexpr float kSubnormal = 1.0e-39f;
    ASSERT_EQ(std::fpclassify(kSubnormal), FP_SUBNORMAL);
    for (const int render_threads : {0, 3}) {
        SCOPED_TRACE(render_threads);
        test::OfflineMixer rig(8, test::OfflineMixer::kBlock, render_threads);
        auto& mixer = *rig.mixer;
        mixer.set_master_volume(1.0);
        const auto tiny = test::make_decoded(std::vector<float>(2 * 48000, kSubnormal));
        for (const auto& deck : mixer.deck_snapshot()) {
            ASSERT_TRUE(deck->load_file(file.string()));
            ASSERT_TRUE(mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), file.string(), tiny));
            deck->set_loop(true);
            deck->effects()->set_enabled(true);  // a chain with the gain stage at 0 dB: the decks are shared out
            deck->effects()->enable_effect("gain", true);
            ASSERT_TRUE(deck->play());
        }
        const bool flushing_before = rt::ScopedFlushDenormals::active();
        const auto& pool = rig.engine->render_pool();
        // With render threads, until they have rendered decks of their own (they may wake too late
        // for a block's few items now and then).
        for (int block = 0; block < 20 || (render_threads > 0 && pool.items_on_pool_threads() < 20 && block < 5000);
             ++block) {
            const auto out = rig.render();
            for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "block " << block << " sample " << i;
        }
        EXPECT_EQ(rt::ScopedFlushDenormals::active(), flushing_before);
        if (render_threads > 0) {
            EXPECT_GE(pool.items_on_pool_threads(), 20u);
        }
    }
}
