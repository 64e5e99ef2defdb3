// The window's ports toward the engine act on the engine itself: a gain moved through them (as
// the deck's volume slider, the balance slider, the mute box and the master slider move it) is
// what the render plays, reached along the audio thread's ramp and not in one step; the devices
// they list are the engine's own.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <vector>

#include "audio/engine/engine_clock.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "support/offline_mixer.h"
#include "gui/core/deck_controls.h"
#include "gui/core/mixer_controls.h"
#include "session/session.h"

using namespace zentavo;
namespace fs = std::filesystem;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

constexpr int kBlock = 2048;
constexpr int kRamp = 480;  // 10 ms at 48 kHz
constexpr double kLevel = 0.5;

class EnginePorts : public testing::Test {
protected:
    void SetUp() override {
        dc = dir.path / "dc.wav";
        ASSERT_TRUE(test::make_constant_wav(dc, kLevel, 48000));
        std::ofstream(dir.path / "config.ini", std::ios::binary)
            << "[Audio]\nsample_rate = 48000\nbuffer_size = 2048\n\n[General]\ndeck_count = 1\n";
        session::SessionOptions options;
        options.config_path = dir.path / "config.ini";
        // A device that renders only when the test pulls a block (beside an input and a second
        // output, which only the listing sees), and a clock that stands still.
        options.audio_host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{
            {"Fake Out"}, {"Line In", 0, 0, 2}, {"Headphones", 0, 6, 0, 96000.0}});
        options.clock = std::make_shared<audio::ManualClock>();
        session = std::make_unique<session::Session>(std::move(options));
    }

    /// The left channel of the next block.
    std::vector<float> render_left() {
        std::vector<float> out(static_cast<std::size_t>(kBlock) * 2, -9.0f);
        session->mixer().render_block(out.data(), kBlock);
        std::vector<float> left(kBlock);
        for (int f = 0; f < kBlock; ++f) left[static_cast<std::size_t>(f)] = out[static_cast<std::size_t>(f) * 2];
        return left;
    }

    test::TempDir dir{"engine-ports"};
    fs::path dc;
    std::unique_ptr<session::Session> session;
};

TEST_F(EnginePorts, GainMovesThroughThePortsReachTheRenderAsRamps) {
    const gui::MixerControls mixer(*session);
    mixer.set_mode("solo");
    mixer.set_master_volume(1.0);
    const gui::DeckControls deck = mixer.deck_at(0);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck.state(), gui::DeckControls::State::Empty);
    ASSERT_TRUE(deck.handle()->load_file(dc.string()));
    ASSERT_TRUE(session->mixer().ensure_deck_loaded(*deck.handle()));
    EXPECT_EQ(deck.state(), gui::DeckControls::State::Loaded);
    deck.set_loop(true);
    deck.set_volume(1.0);
    ASSERT_TRUE(deck.play());
    EXPECT_EQ(deck.state(), gui::DeckControls::State::Playing);
    render_left();
    const auto steady = render_left();
    ASSERT_NEAR(steady.back(), kLevel, 1e-4);

    struct Move {
        const char* what;
        std::function<void()> make;
        double gain_after;  // of the left channel, once the ramp is over
    };
    const std::vector<Move> moves = {
        {"deck volume 100 to 40%", [&] { deck.set_volume(0.4); }, 0.4},
        {"deck volume back to 100%", [&] { deck.set_volume(1.0); }, 1.0},
        {"balance fully right", [&] { deck.set_balance(1.0); }, 0.0},
        {"balance centre", [&] { deck.set_balance(0.0); }, 1.0},
        {"mute", [&] { deck.set_mute(true); }, 0.0},
        {"unmute", [&] { deck.set_mute(false); }, 1.0},
        {"master volume 100 to 30%", [&] { mixer.set_master_volume(0.3); }, 0.3},
        {"master volume back to 100%", [&] { mixer.set_master_volume(1.0); }, 1.0},
    };
    // The largest gain change (1.0) spread over one ramp, per sample.
    const double step_bound = kLevel / kRamp + 1e-4;
    float before = steady.back();
    for (const Move& move : moves) {
        move.make();
        const auto block = render_left();
        const float target = static_cast<float>(kLevel * move.gain_after);
        // The first sample is still near the old level: the move is no step.
        EXPECT_LE(std::fabs(block.front() - before), step_bound) << move.what;
        EXPECT_GT(std::fabs(block.front() - target), std::fabs(before - target) / 2) << move.what;
        for (std::size_t f = 1; f < block.size(); ++f) {
            EXPECT_LE(std::fabs(block[f] - block[f - 1]), step_bound) << move.what << ", frame " << f;
            // Always on the way from the old level to the new one.
            EXPECT_LE(std::fabs(block[f] - target), std::fabs(block[f - 1] - target) + 1e-6) << move.what;
        }
        // Once the ramp is over the deck plays at the new level.
        for (std::size_t f = kRamp; f < block.size(); ++f) ASSERT_NEAR(block[f], target, 1e-4) << move.what << ", frame " << f;
        before = block.back();
    }
}

TEST_F(EnginePorts, TheOutputDevicesAreTheEnginesListingWithoutItsInputs) {
    const gui::MixerControls mixer(*session);
    const std::vector<gui::OutputDeviceRow> expected{{0, "Fake Out", "Fake Out (ALSA)", 2, 48000.0},
                                                     {2, "Headphones", "Headphones (ALSA)", 6, 96000.0}};
    EXPECT_EQ(mixer.output_devices(), expected);
    const gui::OutputDeviceChoices choices = mixer.output_device_choices();
    EXPECT_EQ(choices.devices, expected);
    EXPECT_EQ(choices.device_name(2), "Headphones");
}

}  // namespace
