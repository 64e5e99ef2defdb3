// Automatic mode: crossfade length and gains, cancels, the automation thread on a manual clock
// (timed and level-based switching), switch intros, and announcements through a recording speech
// output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "audio/mixer/stepping_clock.h"
#include "utils/tts/speech_output.h"
#include "support/eventually.h"

using namespace zentavo;
using namespace std::chrono_literals;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

class RecordingSpeech : public utils::SpeechOutput {
public:
    void speak(const std::string& text) override {
        if (fail_next.exchange(false)) throw std::runtime_error("speech failed");
        std::lock_guard lock(mutex);
        texts.push_back(text);
    }
    std::vector<std::string> spoken() {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::atomic<bool> fail_next{false};
    std::mutex mutex;
    std::vector<std::string> texts;
};

/// The offline mixer rig on a stepping clock: the test renders every block itself and moves the
/// automation thread's time.
struct Rig {
    std::shared_ptr<audio::FakeAudioHost> host =
        std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Fake Out"}});
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    std::unique_ptr<audio::AudioEngine> engine;
    std::unique_ptr<audio::Mixer> mixer;
    explicit Rig(int decks) {
        engine = std::make_unique<audio::AudioEngine>(2048, 48000, audio::DeviceSetting{}, host, clock);
        engine->set_keeps_time_without_device(false);  // the test renders every block
        mixer = std::make_unique<audio::Mixer>(*engine, decks);
    }
    bool load_and_play(int position, const test::fs::path& file, bool loop = false) {
        auto deck = mixer->get_deck(position);
        if (!deck || !deck->load_file(file.string())) return false;
        deck->set_loop(loop);
        return mixer->ensure_deck_loaded(*deck) && deck->play();
    }
    std::vector<float> render() {
        std::vector<float> out(2048 * 2, -9.0f);
        mixer->render_block(out.data(), 2048);
        return out;
    }
};

class Automation : public testing::Test {
protected:
    void SetUp() override {
        a = dir.path / "a.wav";
        b = dir.path / "b.wav";
        ASSERT_TRUE(test::make_constant_wav(a, 0.5, 48000 * 4));
        ASSERT_TRUE(test::make_constant_wav(b, 0.25, 48000 * 4));
    }
    /// Two decks with sources at positions 0 and 1, at full gain; master volume 1.
    void load_two(Rig& rig, bool play_first = true) {
        ASSERT_TRUE(rig.load_and_play(0, a, true));
        ASSERT_TRUE(rig.load_and_play(1, b, true));
        if (!play_first) rig.mixer->get_deck(0)->pause();
        for (int i = 0; i < 2; ++i) rig.mixer->get_deck(i)->set_volume(1.0);
        rig.mixer->set_master_volume(1.0);
        rig.mixer->set_tts_manager(&speech);
        rig.mixer->set_on_active_deck_change([this](int from, int to) {
            std::lock_guard lock(hook_mutex);
            changes.emplace_back(from, to);
        });
    }
    std::vector<std::pair<int, int>> hook_calls() {
        std::lock_guard lock(hook_mutex);
        return changes;
    }
    /// Moves the manual clock in 0.5 s steps, letting the automation thread sleep again each time.
    void advance(Rig& rig, double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.5) ASSERT_TRUE(rig.clock->step(500ms));
    }
    test::TempDir dir{"automation"};
    test::fs::path a, b;
    RecordingSpeech speech;
    std::mutex hook_mutex;
    std::vector<std::pair<int, int>> changes;
};

}  // namespace

TEST_F(Automation, CrossfadeLastsItsBlocksAndEndsAtFullGain) {
    Rig rig(2);
    load_two(rig, /*play_first=*/false);  // the from deck is silent: a plain fade-in of 0.25
    rig.mixer->set_mode("automatic");
    ASSERT_TRUE(rig.mixer->next_deck() == false && rig.mixer->automation().crossfade_running());
    EXPECT_EQ(rig.mixer->active_deck_index(), 0);  // not yet
    int blocks = 0;
    std::vector<float> block;
    float previous_end = -1.0f;
    while (rig.mixer->automation().crossfade_running() && blocks < 100) {
        block = rig.render();
        ++blocks;
        // Each block starts at the gain the previous one ended with.
        if (previous_end >= 0.0f) {
            EXPECT_FLOAT_EQ(block[0], previous_end);
        }
        previous_end = block[block.size() - 2];
    }
    EXPECT_EQ(blocks, 47);  // ceil(2.0 * 48000 / 2048)
    EXPECT_EQ(block[block.size() - 2], std::tanh(0.25f));  // gain exactly 1.0 on the last frame
    EXPECT_EQ(rig.mixer->active_deck_index(), 1);
    rig.mixer->process_pending_events();
    EXPECT_EQ(hook_calls(), (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_TRUE(test::eventually([&] { return speech.spoken() == std::vector<std::string>{"Deck 2"}; }, 10s));
    // After the end the mix is solo again: the raw deck block.
    block = rig.render();
    EXPECT_EQ(block[0], 0.25f);
}

TEST_F(Automation, CrossfadeCancelsAndDegenerateLengths) {
    {
        // A total of zero samples switches at once.
        Rig rig(2);
        load_two(rig);
        rig.mixer->set_mode("automatic");
        rig.mixer->set_crossfade_duration(0.0);
        rig.mixer->next_deck();
        EXPECT_FALSE(rig.mixer->automation().crossfade_running());
        EXPECT_EQ(rig.mixer->active_deck_index(), 1);
        EXPECT_EQ(rig.render()[0], 0.25f);
    }
    {
        std::lock_guard lock(hook_mutex);
        changes.clear();
    }
    {
        // Moving a deck cancels a running crossfade: the old active deck stays, no hook fires.
        Rig rig(3);
        load_two(rig);
        rig.mixer->set_mode("automatic");
        rig.mixer->next_deck();
        ASSERT_TRUE(rig.mixer->automation().crossfade_running());
        for (int i = 0; i < 3; ++i) rig.render();
        ASSERT_TRUE(rig.mixer->move_deck(rig.mixer->get_deck(2)->deck_id(), 0));
        EXPECT_FALSE(rig.mixer->automation().crossfade_running());
        for (int i = 0; i < 60; ++i) rig.render();
        rig.mixer->process_pending_events();
        EXPECT_EQ(rig.mixer->active_deck_index(), 1);  // deck a, now one further down
        EXPECT_EQ(rig.mixer->get_deck(1)->name(), "Deck 1");
        EXPECT_TRUE(hook_calls().empty());
    }
    {
        // A timed switch whose crossfade has no samples is announced once.
        {
            std::lock_guard lock(speech.mutex);
            speech.texts.clear();
        }
        Rig rig(2);
        load_two(rig);
        rig.mixer->set_crossfade_duration(0.0);
        rig.mixer->set_auto_switch_interval(2);
        rig.mixer->set_mode("automatic");
        advance(rig, 2.0);
        EXPECT_EQ(rig.mixer->active_deck_index(), 1);
        EXPECT_EQ(speech.spoken(), std::vector<std::string>{"Deck 2"});
    }
}

TEST_F(Automation, TimedSwitchesAtTheirTimes) {
    Rig rig(2);
    load_two(rig);
    rig.mixer->set_mode("automatic");
    // Defaults: 10 s interval, 2 s crossfade -> a new crossfade every 8 s.
    advance(rig, 7.5);
    EXPECT_FALSE(rig.mixer->automation().crossfade_running());
    advance(rig, 0.5);
    EXPECT_TRUE(rig.mixer->automation().crossfade_running());
    for (int i = 0; i < 47; ++i) rig.render();
    EXPECT_FALSE(rig.mixer->automation().crossfade_running());
    EXPECT_EQ(rig.mixer->active_deck_index(), 1);
    advance(rig, 7.5);
    EXPECT_FALSE(rig.mixer->automation().crossfade_running());
    advance(rig, 0.5);
    EXPECT_TRUE(rig.mixer->automation().crossfade_running());
    rig.mixer->set_mode("solo");
    EXPECT_FALSE(rig.mixer->automation().running());
}

// A switch by hand (next, previous, a deck chosen) gives the chosen deck a whole interval before
// the next timed switch, as a level switch restarts the cycle.
TEST_F(Automation, AHandSwitchRestartsTheTiming) {
    struct Case {
        const char* what;
        void (*by_hand)(audio::Mixer&);
    };
    const Case cases[] = {
        {"next deck", [](audio::Mixer& m) { m.next_deck(std::nullopt, true); }},
        {"previous deck", [](audio::Mixer& m) { m.previous_deck(std::nullopt, true); }},
        {"deck chosen", [](audio::Mixer& m) { m.set_active_deck(1, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(hook_mutex);
            changes.clear();
        }
        Rig rig(2);
        load_two(rig);
        rig.mixer->set_crossfade_enabled(false);
        rig.mixer->set_auto_switch_interval(6);
        rig.mixer->set_mode("automatic");
        advance(rig, 2.0);
        c.by_hand(*rig.mixer);
        ASSERT_EQ(rig.mixer->active_deck_index(), 1);
        advance(rig, 5.5);  // 7.5 s: past the 6 s the first cycle had planned
        EXPECT_EQ(hook_calls(), (std::vector<std::pair<int, int>>{{0, 1}}));
        advance(rig, 0.5);  // 8 s: one whole interval after the hand switch
        EXPECT_EQ(hook_calls(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
        advance(rig, 5.5);  // and from then on every interval again
        EXPECT_EQ(hook_calls().size(), 2u);
        advance(rig, 0.5);
        EXPECT_EQ(hook_calls().size(), 3u);
    }

    // With crossfades the chosen deck's cycle is the one a timed switch starts: 8 s for the
    // defaults of 10 s and 2 s, counted from the hand switch's crossfade.
    Rig rig(2);
    load_two(rig);
    rig.mixer->set_mode("automatic");
    advance(rig, 3.0);
    rig.mixer->next_deck();
    ASSERT_TRUE(rig.mixer->automation().crossfade_running());
    for (int i = 0; i < 47; ++i) rig.render();
    ASSERT_EQ(rig.mixer->active_deck_index(), 1);
    advance(rig, 7.5);  // 10.5 s: the first cycle's 8 s have long passed
    EXPECT_FALSE(rig.mixer->automation().crossfade_running());
    advance(rig, 0.5);
    EXPECT_TRUE(rig.mixer->automation().crossfade_running());
}

TEST_F(Automation, IntervalOfZeroStillPausesAndErrorsDoNotEndTheThread) {
    Rig rig(2);
    load_two(rig);
    rig.mixer->set_crossfade_enabled(false);
    rig.mixer->set_auto_switch_interval(0);
    rig.mixer->set_mode("automatic");
    ASSERT_TRUE(rig.clock->settle());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(hook_calls().empty());  // no switch without time passing
    advance(rig, 0.5);
    EXPECT_EQ(hook_calls().size(), 1u);
    advance(rig, 1.0);
    EXPECT_EQ(hook_calls().size(), 3u);  // one switch per 0.5 s

    // One deck left with a source: nothing switches, its name is announced every cycle; a
    // failing announcement is logged and the thread goes on.
    rig.mixer->get_deck(1)->unload();
    const auto log_from = test::log_size();
    const auto spoken = speech.spoken().size();
    speech.fail_next = true;
    advance(rig, 1.5);  // the failed cycle, a short pause, the next cycle
    EXPECT_EQ(test::count_log("Error in automatic switching: speech failed", log_from), 1u);
    EXPECT_TRUE(rig.mixer->automation().running());
    EXPECT_EQ(speech.spoken().size(), spoken + 1);
    EXPECT_EQ(speech.spoken().back(), rig.mixer->get_deck(rig.mixer->active_deck_index())->name());
}

TEST_F(Automation, LevelSwitchTable) {
    struct Case {
        const char* what;
        float active_db, first_db, second_db;
        int expected;  // -1: no switch
    };
    const Case cases[] = {
        {"louder challenger takes over", -31.0f, -26.0f, -60.0f, 1},
        {"inside the hysteresis", -31.0f, -27.5f, -60.0f, -1},
        {"active at the threshold stays", -30.0f, -10.0f, -10.0f, -1},
        {"tie keeps the earlier deck", -40.0f, -20.0f, -20.0f, 1},
        {"louder later deck wins", -40.0f, -20.0f, -15.0f, 2},
    };
    Rig rig(3);
    load_two(rig);
    ASSERT_TRUE(rig.load_and_play(2, a, true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.mixer->get_deck(0)->set_meter_rt(0.0f, c.active_db);
        rig.mixer->get_deck(1)->set_meter_rt(0.0f, c.first_db);
        rig.mixer->get_deck(2)->set_meter_rt(0.0f, c.second_db);
        EXPECT_EQ(rig.mixer->_check_level_switch().value_or(-1), c.expected);
    }
    // A paused challenger never triggers.
    rig.mixer->get_deck(0)->set_meter_rt(0.0f, -50.0f);
    rig.mixer->get_deck(1)->set_meter_rt(0.0f, -10.0f);
    rig.mixer->get_deck(2)->set_meter_rt(0.0f, -60.0f);
    rig.mixer->get_deck(1)->pause();
    EXPECT_FALSE(rig.mixer->_check_level_switch());
    rig.mixer->get_deck(1)->play();

    // In the automation thread: a level switch, then the hold of 3 s.
    rig.mixer->set_crossfade_enabled(false);
    rig.mixer->set_auto_switch_interval(300);
    rig.mixer->set_level_switch_enabled(true);
    rig.mixer->set_mode("automatic");
    advance(rig, 0.5);
    EXPECT_EQ(rig.mixer->active_deck_index(), 1);
    EXPECT_EQ(hook_calls().back(), std::make_pair(0, 1));
    EXPECT_EQ(speech.spoken().back(), "Deck 2");
    // Deck 1 (position 0) is now loud and the active one quiet: held for 3 s.
    rig.mixer->get_deck(0)->set_meter_rt(0.0f, -10.0f);
    rig.mixer->get_deck(1)->set_meter_rt(0.0f, -50.0f);
    advance(rig, 2.5);
    EXPECT_EQ(rig.mixer->active_deck_index(), 1);
    advance(rig, 0.5);
    EXPECT_EQ(rig.mixer->active_deck_index(), 0);
}

TEST_F(Automation, SwitchIntrosOverlayAndNeverStallTheCallback) {
    Rig rig(2);
    load_two(rig);
    const auto intro = dir.path / "intro.wav";
    ASSERT_TRUE(test::make_constant_wav(intro, 0.1, 3000));
    rig.mixer->get_deck(1)->set_intro_file(intro.string());
    rig.mixer->set_mode("solo");
    // Selecting the deck plays the clip over it (tanh of the sum) and reports true.
    EXPECT_TRUE(rig.mixer->set_active_deck(1, true));
    auto block = rig.render();
    EXPECT_NEAR(block[0], std::tanh(0.25f + 0.1f), 1e-6f);
    block = rig.render();  // 952 frames of clip left, then zeros
    EXPECT_NEAR(block[2 * 951], std::tanh(0.25f + 0.1f), 1e-6f);
    EXPECT_NEAR(block[2 * 952], std::tanh(0.25f), 1e-6f);
    EXPECT_EQ(rig.render()[0], 0.25f);  // solo again, raw
    EXPECT_FALSE(rig.mixer->set_active_deck(1, true));  // same position: nothing
    EXPECT_FALSE(rig.mixer->automation().switch_intro_active());

    // An intro whose decode takes 2 s: the crossfade end hands the announcement over and no
    // callback waits for it.
    const auto raw = dir.path / "intro.s16";
    auto made = utils::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=0.1|0.1:s=48000",
                                    "-t", "0.5", "-f", "s16le", "-ac", "2", raw.string()},
                                   30s);
    ASSERT_EQ(made.exit_status, 0);
    const auto shim = dir.path / "slow-ffmpeg";
    {
        std::ofstream out(shim);
        out << "#!/bin/sh\nsleep 2\nexec cat '" << raw.string() << "'\n";
    }
    test::fs::permissions(shim, test::fs::perms::owner_all);
    const auto slow_intro = dir.path / "slow.mp3";
    { std::ofstream(slow_intro) << "not audio"; }
    rig.engine->set_ffmpeg_program(shim.string(), true);
    rig.mixer->set_active_deck(0);
    rig.mixer->set_mode("automatic");
    rig.mixer->get_deck(1)->set_intro_file(slow_intro.string());
    rig.mixer->next_deck();
    ASSERT_TRUE(rig.mixer->automation().crossfade_running());
    double slowest = 0.0;
    bool heard = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && !heard) {
        const auto start = std::chrono::steady_clock::now();
        block = rig.render();
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!rig.mixer->automation().crossfade_running() && std::fabs(block[0] - std::tanh(0.25f + 0.1f)) < 1e-3f) heard = true;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(heard);
    EXPECT_LT(slowest, 0.5);  // far below the 2 s decode
    EXPECT_TRUE(speech.spoken().empty());  // the intro announced the switch
}
