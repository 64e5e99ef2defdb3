// Real-time behaviour of the render path: no heap use inside the callback after warm-up, and
// deck-list edits on one thread while another renders (run this program in the thread-sanitizer
// build to check the sharing).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "support/alloc_counter.h"
#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"

using namespace zentavo;

namespace {

// GoogleTest takes ownership of the environment and deletes it. Registering it from a
// namespace-scope initialiser gets it in place before the tests start.
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

// At 48 kHz the long file lasts 2 s (96,000 frames), while the short one ends inside its second
// 2048-frame block (2048 + 952). The constructor uses EXPECT because ASSERT returns from its
// function, which a constructor does not allow.
struct Fixtures {
    // Must stay declared before the two paths: members are initialised in declaration order and
    // both paths are built from it.
    test::TempDir dir{"mixer-rt"};
    test::fs::path long_file = dir.path / "long.wav";
    test::fs::path short_file = dir.path / "short.wav";
    Fixtures() {
        EXPECT_TRUE(test::make_constant_wav(long_file, 0.1, 48000 * 2));
        EXPECT_TRUE(test::make_constant_wav(short_file, 0.2, 3000));
    }
};

}  // namespace

TEST(MixerRealtime, CallbackDoesNotAllocateWithEightPlayingDecks) {
    Fixtures fx;
    // Declared before the rig so that it is destroyed after it, and outlives the deck that plays
    // the http source.
    test::ScriptedSources sources;
    test::OfflineMixer rig(8);
    // Odd decks loop the short file, so they keep wrapping inside blocks. Even decks play the long
    // file once: 96,000 / 2048 is about 46.9, so they run out in the 47th block of the first mode,
    // which falls in the counted part after four warm-up blocks.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.load_and_play(i, i % 2 ? fx.short_file : fx.long_file, i % 2 == 1));
    ASSERT_TRUE(rig.mixer->get_deck(6)->load_file("http://127.0.0.1:9/a"));
    ASSERT_TRUE(rig.mixer->get_deck(6)->play());
    ASSERT_TRUE(rig.load_and_play(7, fx.short_file, false));  // ends during the run
    std::vector<float> out(2048 * 2);

    // Decks are not reloaded between modes, so each mode starts from the playback state the one
    // before left. "karaoke" is an unknown mode and covers the path that renders silence.
    for (const char* mode : {"mixer", "solo", "automatic", "karaoke"}) {
        rig.mixer->set_mode(mode);
        rig.mixer->set_active_deck(3);
        for (int i = 0; i < 4; ++i) rig.callback(out.data(), 2048);  // warm-up
        test::AllocationCounter::begin();
        // Every third callback carries the underflow flag (22 of the 64), so noting an underflow
        // is held to the same no-allocation rule as rendering.
        for (int i = 0; i < 64; ++i) rig.callback(out.data(), 2048, i % 3 == 0 ? audio::CALLBACK_OUTPUT_UNDERFLOW : 0);
        // The count is closed before the expectation, so that anything the test framework
        // allocates for a failure message stays out of it.
        const long allocations = test::AllocationCounter::end();
        EXPECT_EQ(allocations, 0) << mode;
    }
    // A block longer than the engine block size is rendered in pieces, still without allocation.
    std::vector<float> big(5000 * 2);
    test::AllocationCounter::begin();
    // Runs in the mode the loop ended with, so reordering the mode list changes which path this
    // call covers.
    rig.mixer->render_block(big.data(), 5000);
    EXPECT_EQ(test::AllocationCounter::end(), 0);
}

TEST(MixerRealtime, RenderThreadsDoNotAllocateEither) {
    // Every deck runs its whole chain, so each block is shared out with the render threads; the
    // count covers those threads as well as the calling one.
    Fixtures fx;
    test::OfflineMixer rig(8, 2048, 3);
    // Decks 0, 3 and 6 play once and run out during the first mode; the other five loop, which
    // leaves several decks with work to share in the later modes.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.load_and_play(i, i % 2 ? fx.short_file : fx.long_file, i % 3 != 0));
    for (const auto& deck : rig.mixer->deck_snapshot()) {
        auto& chain = *deck->effects();
        chain.set_enabled(true);
        for (const char* effect : {"reverb", "delay", "eq", "chorus", "compressor", "limiter", "gain"})
            chain.enable_effect(effect, true);
    }
    auto& pool = rig.engine->render_pool();
    ASSERT_EQ(pool.thread_count(), 3);
    std::vector<float> out(2048 * 2);
    for (const char* mode : {"mixer", "solo", "automatic"}) {
        rig.mixer->set_mode(mode);
        rig.mixer->set_active_deck(2);
        for (int i = 0; i < 4; ++i) rig.callback(out.data(), 2048);  // warm-up
        if (std::string(mode) == "automatic") {
            // Started after the warm-up and before counting begins: the cost of starting a
            // crossfade is left out, the cost of rendering one is counted.
            rig.mixer->next_deck(true);  // the blocks below render a crossfade
            ASSERT_TRUE(rig.mixer->automation().crossfade_running());
        }
        // The pool's counter keeps growing, so the difference is taken to leave out the warm-up
        // and the earlier modes. Below, at least 40 of the 48 blocks must have been shared out.
        const auto runs_before = pool.parallel_runs();
        test::AllocationCounter::begin();
        for (int i = 0; i < 48; ++i) rig.callback(out.data(), 2048);
        const long allocations = test::AllocationCounter::end();
        EXPECT_EQ(allocations, 0) << mode;
        EXPECT_GE(pool.parallel_runs() - runs_before, 40u) << mode;
    }
    // Checked once over the whole run, since which thread picks up an item depends on scheduling.
    EXPECT_GT(pool.items_on_pool_threads(), 0u);
}

TEST(MixerRealtime, ListEditsWhileRendering) {
    Fixtures fx;
    test::ScriptedSources sources;
    test::OfflineMixer rig(4, 256);
    ASSERT_TRUE(rig.load_and_play(0, fx.long_file, true));
    ASSERT_TRUE(rig.load_and_play(1, fx.short_file, true));

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread renderer([&] {
        std::vector<float> out(256 * 2);
        for (int i = 0; i < 10000; ++i) {
            rig.callback(out.data(), 256);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        done = true;
    });

    int round = 0;
    auto& mixer = *rig.mixer;
    // Editing goes on for as long as the renderer runs, so the number of rounds varies by machine.
    // Don't use ASSERT in this loop: it would return while the thread is still joinable, and
    // destroying such a thread ends the program.
    while (!done) {
        ++round;
        auto deck = mixer.create_deck(round % 3);
        if (round % 2) {
            deck->load_file(fx.short_file.string());
            deck->set_loop(true);
            mixer.ensure_deck_loaded(*deck);
        } else {
            deck->load_file("http://127.0.0.1:9/live");
        }
        deck->play();
        deck->set_volume(0.5);
        deck->seek_samples(round * 7);
        mixer.set_mode(round % 3 == 0 ? "solo" : "mixer");
        mixer.set_active_deck(round % std::max(1, mixer.num_decks()));
        mixer.move_deck(deck->deck_id(), 0);
        mixer.set_master_volume((round % 10) / 10.0);
        (void)deck->rms_level_db();
        (void)deck->position();
        // Each round adds a deck and this takes two away once there are more than eight (9 becomes
        // 7), which keeps the list far below the 128-deck limit where create_deck returns null.
        // The new deck was just moved to the front, so neither removal hits it.
        if (mixer.num_decks() > 8) {
            auto snapshot = mixer.deck_snapshot();
            mixer.remove_deck(snapshot.back()->deck_id());
            mixer.remove_deck(snapshot[snapshot.size() / 2]->deck_id());
        }
        if (round % 25 == 0) mixer.replace_decks(3);
        // The deck may have left the list by now (round 175 replaces the list first); the local
        // pointer still keeps it alive for its id.
        if (round % 7 == 0) mixer.clear_deck_cache(deck->deck_id());
    }
    renderer.join();
    EXPECT_EQ(blocks.load(), 10000);
    // Two rounds are the least that run both branches: the file deck in round 1 and the live one
    // in round 2.
    EXPECT_GT(round, 1);
}

namespace {

/// Renders `blocks` blocks on a thread of its own while `edit` runs on the calling thread, and
/// returns how many blocks held a sample that `allowed` refuses.
template <typename Allowed, typename Edit>
long render_while_editing(test::OfflineMixer& rig, int frames, long blocks, Allowed allowed, Edit edit) {
    std::atomic<bool> done{false};
    std::atomic<long> wrong{0};
    std::thread renderer([&] {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        for (long i = 0; i < blocks; ++i) {
            rig.mixer->render_block(out.data(), static_cast<std::size_t>(frames));
            for (float sample : out) {
                if (!allowed(sample)) {
                    wrong.fetch_add(1, std::memory_order_relaxed);
                    // Stops at the first refused sample, so a block counts once however many are
                    // wrong.
                    break;
                }
            }
        }
        done = true;
    });
    // An exception from `edit` would skip the join and end the program, so `edit` must not throw.
    for (int round = 0; !done; ++round) edit(round);
    renderer.join();
    return wrong.load();
}

}  // namespace

TEST(MixerRealtime, SoloPlaysOnlyTheActiveDeckWhileTheListChanges) {
    test::TempDir dir("mixer-solo");
    const auto active_file = dir.path / "active.wav";
    const auto other_file = dir.path / "other.wav";
    ASSERT_TRUE(test::make_constant_wav(active_file, 0.25, 4800));
    ASSERT_TRUE(test::make_constant_wav(other_file, 0.5, 4800));
    test::OfflineMixer rig(4, 64);
    auto& mixer = *rig.mixer;
    // Solo passes the deck's samples through unchanged at full volume, and 0.25 is exact in a
    // float, so the check below can compare with ==. The default of 0.8 would give 0.2.
    mixer.set_master_volume(1.0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.load_and_play(i, i == 1 ? active_file : other_file, true));
    mixer.set_mode("solo");
    mixer.set_active_deck(1);
    // Held by id because the moves below keep changing the deck's index.
    const int active_id = mixer.get_deck(1)->deck_id();
    // Decoded once and shared by the decks created below, so rounds stay short and more edits meet
    // the renderer.
    const auto other_audio = rig.engine->load_audio_file(other_file.string());
    ASSERT_TRUE(other_audio);

    const long wrong = render_while_editing(
        rig, 64, 100000, [](float sample) { return sample == 0.25f; },
        [&](int round) {
            auto deck = mixer.create_deck(round % (mixer.num_decks() + 1));
            deck->load_file(other_file.string());
            deck->set_loop(true);
            mixer.cache_deck_audio_if_current(*deck, deck->source_generation(), other_file.string(), other_audio);
            deck->play();
            const auto decks = mixer.deck_snapshot();
            mixer.move_deck(active_id, (round * 7) % static_cast<int>(decks.size()));
            mixer.move_deck(decks[static_cast<std::size_t>(round) % decks.size()]->deck_id(), round % 3);
            // Drops the first deck that is not the active one, so the list settles at six or seven
            // decks and the active one survives.
            if (decks.size() > 6) {
                for (const auto& candidate : decks) {
                    if (candidate->deck_id() != active_id) {
                        mixer.remove_deck(candidate->deck_id());
                        break;
                    }
                }
            }
        });
    EXPECT_EQ(wrong, 0) << "blocks with another deck on air";
    EXPECT_EQ(mixer.get_deck(mixer.active_deck_index())->deck_id(), active_id);
}

TEST(MixerRealtime, AutomaticCrossfadesPlayOnlyTheirTwoDecksWhileTheListChanges) {
    test::TempDir dir("mixer-auto");
    const auto file = dir.path / "level.wav";
    ASSERT_TRUE(test::make_constant_wav(file, 0.3, 4800));
    test::OfflineMixer rig(3, 64);
    auto& mixer = *rig.mixer;
    mixer.set_master_volume(1.0);
    mixer.set_crossfade_duration(0.02);  // 960 frames: 15 blocks
    // Two decks with a source and the same level: a crossfade between them keeps tanh(0.3); an
    // empty deck taken for one of them would lower it, and solo blocks are 0.3 itself.
    ASSERT_TRUE(rig.load_and_play(0, file, true));
    ASSERT_TRUE(rig.load_and_play(2, file, true));
    mixer.set_mode("automatic");
    // About 0.2913, well apart from the plain 0.3 of a solo block. With an empty deck in the fade,
    // half gain would give tanh(0.15), about 0.149, which the check refuses.
    const float faded = std::tanh(0.3f);
    long crossfades = 0;
    const long wrong = render_while_editing(
        rig, 64, 100000,
        [&](float sample) { return std::fabs(sample - 0.3f) < 1e-6f || std::fabs(sample - faded) < 1e-5f; },
        [&](int round) {
            // A new crossfade starts only after the last has ended, which keeps two fades from
            // overlapping. The counter can be a plain long, as the renderer never touches it.
            if (!mixer.automation().crossfade_running()) {
                mixer.next_deck();
                ++crossfades;
            }
            std::this_thread::yield();
            // Work rotates over four rounds: add an empty deck, move one, remove an empty one,
            // then just check the crossfade. Only decks without a file are removed, so both
            // sources stay.
            if (round % 4 == 0) {
                auto deck = mixer.create_deck(round % (mixer.num_decks() + 1));
                (void)deck;
            }
            const auto decks = mixer.deck_snapshot();
            if (round % 4 == 1) mixer.move_deck(decks[static_cast<std::size_t>(round) % decks.size()]->deck_id(), round % 5);
            if (round % 4 == 2 && decks.size() > 5) {
                for (const auto& deck : decks) {
                    if (!deck->file_path()) {
                        mixer.remove_deck(deck->deck_id());
                        break;
                    }
                }
            }
        });
    EXPECT_EQ(wrong, 0) << "blocks with a deck outside the crossfade on air";
    // The edits must have met running crossfades; how many the editing thread starts in the
    // renderer's 100,000 blocks depends on how the two threads are scheduled (9 to hundreds seen).
    EXPECT_GE(crossfades, 2);
}
