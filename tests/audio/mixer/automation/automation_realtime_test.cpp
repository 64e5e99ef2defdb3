// The automatic mix allocates nothing on the audio thread: a crossfade from start to end, with a
// switch intro overlaid and the end handed to the event thread.
#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "support/offline_mixer.h"

using namespace zentavo;

namespace {
const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);
}

TEST(AutomationRealtime, CrossfadeAndIntroDoNotAllocate) {
    test::TempDir dir("automation-rt");
    const auto tone = dir.path / "tone.wav";
    const auto intro = dir.path / "intro.wav";
    ASSERT_TRUE(test::make_constant_wav(tone, 0.3, 48000 * 3));
    ASSERT_TRUE(test::make_constant_wav(intro, 0.1, 48000));
    test::OfflineMixer rig(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.load_and_play(i, tone, true));
    rig.mixer->set_mode("solo");
    rig.mixer->get_deck(1)->set_intro_file(intro.string());
    ASSERT_TRUE(rig.mixer->set_active_deck(1, true));  // the intro starts (decoded here)
    rig.mixer->set_mode("automatic");
    rig.mixer->next_deck();
    ASSERT_TRUE(rig.mixer->automation().crossfade_running());
    std::vector<float> out(2048 * 2);
    rig.mixer->render_block(out.data(), 2048);  // warm-up
    int blocks = 0;
    test::AllocationCounter::begin();
    while (rig.mixer->automation().crossfade_running() && blocks < 100) {
        rig.mixer->render_block(out.data(), 2048);
        ++blocks;
    }
    const long allocations = test::AllocationCounter::end();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(blocks, 46);
    EXPECT_EQ(rig.mixer->active_deck_index(), 2);
}
