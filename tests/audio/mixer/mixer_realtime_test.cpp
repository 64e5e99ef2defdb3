// Real-time behaviour of the render path: no heap use inside the callback after warm-up, and
// deck-list edits on one thread while another renders (run this program in the thread-sanitizer
// build to check the sharing).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "alloc_counter.h"
#include "mixer_test_support.h"

using namespace zentavo;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

struct Fixtures {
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
    test::ScriptedSources sources;
    test::OfflineMixer rig(8);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.load_and_play(i, i % 2 ? fx.short_file : fx.long_file, i % 2 == 1));
    ASSERT_TRUE(rig.mixer->get_deck(6)->load_file("http://127.0.0.1:9/a"));
    ASSERT_TRUE(rig.mixer->get_deck(6)->play());
    ASSERT_TRUE(rig.load_and_play(7, fx.short_file, false));  // ends during the run
    std::vector<float> out(2048 * 2);

    for (const char* mode : {"mixer", "solo", "automatic", "karaoke"}) {
        rig.mixer->set_mode(mode);
        rig.mixer->set_active_deck(3);
        for (int i = 0; i < 4; ++i) rig.callback(out.data(), 2048);  // warm-up
        test::AllocationCounter::begin();
        for (int i = 0; i < 64; ++i) rig.callback(out.data(), 2048, i % 3 == 0 ? audio::CALLBACK_OUTPUT_UNDERFLOW : 0);
        const long allocations = test::AllocationCounter::end();
        EXPECT_EQ(allocations, 0) << mode;
    }
    // A block longer than the engine block size is rendered in pieces, still without allocation.
    std::vector<float> big(5000 * 2);
    test::AllocationCounter::begin();
    rig.mixer->render_block(big.data(), 5000);
    EXPECT_EQ(test::AllocationCounter::end(), 0);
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
        if (mixer.num_decks() > 8) {
            auto snapshot = mixer.deck_snapshot();
            mixer.remove_deck(snapshot.back()->deck_id());
            mixer.remove_deck(snapshot[snapshot.size() / 2]->deck_id());
        }
        if (round % 25 == 0) mixer.replace_decks(3);
        if (round % 7 == 0) mixer.clear_deck_cache(deck->deck_id());
    }
    renderer.join();
    EXPECT_EQ(blocks.load(), 10000);
    EXPECT_GT(round, 1);
}
