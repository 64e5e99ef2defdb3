// Hooks and stops of the mixer and its decks: every hook's listener may call back into its source
// and return; stops return promptly whatever an intro decode is doing; a failing intro is warned
// about once; multiroom list changes restart the routing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "audio/mixer/stepping_clock.h"
#include "audio/recording/recorder_settings.h"
#include "support/eventually.h"

using namespace zentavo;
using namespace std::chrono_literals;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

/// An engine on a fake table with a stepping clock (the automation thread moves only when the
/// test says so) and a mixer whose blocks the test renders itself.
struct Rig {
    std::shared_ptr<audio::FakeAudioHost> host;
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    // Members are destroyed in reverse order, so the mixer goes before the engine it was built on.
    // Keep the engine declared first.
    std::unique_ptr<audio::AudioEngine> engine;
    std::unique_ptr<audio::Mixer> mixer;
    explicit Rig(int decks, audio::DeviceSetting device = {}) {
        std::vector<audio::FakeDevice> table{{"Fake Out"}, {"Room"}};
        host = std::make_shared<audio::FakeAudioHost>(table);
        engine = std::make_unique<audio::AudioEngine>(512, 48000, device, host, clock);
        engine->set_keeps_time_without_device(false);  // the test renders every block
        mixer = std::make_unique<audio::Mixer>(*engine, decks);
    }
    // False when the position has no deck, or when loading or playing fails. The deck must be
    // loaded through the mixer before play() is tried, and short-circuiting keeps that order.
    bool load_and_play(int position, const test::fs::path& file, bool loop = true) {
        auto deck = mixer->get_deck(position);
        if (!deck || !deck->load_file(file.string())) return false;
        deck->set_loop(loop);
        return mixer->ensure_deck_loaded(*deck) && deck->play();
    }
    void render(int blocks = 1) {
        // One buffer of 512 stereo frames, 1024 floats, serves all the blocks. The frame count
        // matches the block size given to the engine.
        std::vector<float> out(512 * 2);
        for (int i = 0; i < blocks; ++i) mixer->render_block(out.data(), 512);
    }
};

class MixerHooks : public testing::Test {
protected:
    void SetUp() override {
        tone = dir.path / "tone.wav";
        ASSERT_TRUE(test::make_constant_wav(tone, 0.2, 48000));
        short_tone = dir.path / "short.wav";
        // At 600 frames this clip outlasts one 512-frame block and ends inside the second, so the
        // four blocks the end-of-playback cases render are enough when it does not loop.
        ASSERT_TRUE(test::make_constant_wav(short_tone, 0.2, 600));
    }
    void start_slow_intro_decode(Rig& rig, int decks);
    test::TempDir dir{"mixer-hooks"};
    test::fs::path tone, short_tone;
};

/// Runs `action` on a thread of its own; false when it has not returned within the limit (a
/// listener deadlocked against its source). A stuck thread is left behind on purpose.
bool returns_within(std::function<void()> action, std::chrono::seconds limit = 10s) {
    // The promise is shared with the thread, so an action that finishes after the limit still has
    // a live promise to fulfil.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([action = std::move(action), done] {
        action();
        done->set_value();
    }).detach();
    // A future taken from a promise does not block in its destructor, unlike one from std::async,
    // so a timeout really does return here.
    return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace

// Each case gets a fresh rig of three decks and must pass two checks: its run returns within the
// limit, and its listener was called at least once. A failed ASSERT inside a case only leaves that
// lambda.
TEST_F(MixerHooks, EveryListenerMayCallBackIntoItsSource) {
    struct Case {
        const char* hook;
        // Sets a listener that calls back into its source, then makes the hook fire.
        std::function<void(Rig&, const test::fs::path& folder, std::atomic<int>& calls)> run;
    };
    const test::fs::path folder = dir.path / "recordings";
    test::fs::create_directories(folder);
    const test::fs::path tone_file = tone;
    const test::fs::path short_file = short_tone;
    const std::vector<Case> cases{
        {"on_mode_change",
         [](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             mixer.set_on_mode_change([&](const std::string&, const std::string& mode) {
                 (void)mixer.mode();
                 mixer.set_active_deck(1);
                 // The listener removes itself before it changes the mode again. Otherwise solo
                 // and mixer would keep triggering each other without end. The captures are still
                 // used after this line, so the mixer has to call the hook through a copy that
                 // survives the reset.
                 mixer.set_on_mode_change(nullptr);
                 mixer.set_mode(mode == "solo" ? "mixer" : "solo");
                 ++calls;
             });
             mixer.set_mode("solo");
         }},
        {"on_active_deck_change (set_active_deck)",
         [](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             mixer.set_on_active_deck_change([&](int, int position) {
                 // The calls below can fire this same hook again. The count is raised on entry, so
                 // a nested call returns at once instead of recursing.
                 if (calls++ > 0) return;
                 (void)mixer.get_deck(position)->name();
                 mixer.set_active_deck(0);
                 mixer.move_deck(mixer.get_deck(2)->deck_id(), 0);
             });
             mixer.set_active_deck(2);
         }},
        {"on_active_deck_change (start of automatic mode)",
         [tone_file](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             ASSERT_TRUE(rig.load_and_play(1, tone_file));
             mixer.set_on_active_deck_change([&](int old_position, int) {
                 // Only the change with no previous deck, reported as -1, is wanted. Later
                 // changes, such as the one next_deck() asks for, return here without being
                 // counted.
                 if (old_position != -1 || calls++ > 0) return;
                 (void)mixer.automation().running();
                 mixer.next_deck();
             });
             mixer.set_mode("automatic");
         }},
        {"on_active_deck_change (end of a crossfade)",
         [tone_file](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             ASSERT_TRUE(rig.load_and_play(0, tone_file));
             ASSERT_TRUE(rig.load_and_play(1, tone_file));
             // 0.02 s is 960 frames at 48 kHz, less than the 2048 frames that the four rendered
             // blocks supply.
             mixer.set_crossfade_duration(0.02);
             mixer.set_mode("automatic");
             // Set after automatic mode has begun, so the listener is not yet there for the
             // activation that starts the mode.
             mixer.set_on_active_deck_change([&](int, int) {
                 if (calls++ > 0) return;
                 (void)mixer.automation().crossfade_running();
                 mixer.next_deck(false);
                 (void)mixer.remove_deck(mixer.get_deck(2)->deck_id());
             });
             mixer.next_deck();
             rig.render(4);
             // The hook may fire on another thread, so the case polls for it for up to 5 s.
             ASSERT_TRUE(test::eventually([&] { return calls.load() > 0; }, 5000ms, 5ms));
         }},
        {"on_routing_error",
         [tone_file](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             ASSERT_TRUE(rig.load_and_play(0, tone_file));
             // The fake table holds just "Fake Out" and "Room", so neither this index nor this
             // name can be matched.
             mixer.get_deck(0)->set_output_device(7, "Gone");
             mixer.set_on_routing_error([&](const std::string&) {
                 (void)mixer.routing().running();
                 (void)mixer.routing().worker_keys();
                 // The restart below meets the same unavailable device and would warn again, so
                 // the listener is cleared first to keep it from re-entering itself.
                 mixer.set_on_routing_error(nullptr);
                 mixer.restart_multiroom_routing();
                 ++calls;
             });
             mixer.set_mode("multiroom");  // the deck's device is unavailable: a routing warning
         }},
        {"on_deck_recording_started and _stopped",
         [](Rig& rig, const test::fs::path& out, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             audio::RecorderSettings settings;
             settings.sample_rate = 48000;
             settings.pre_roll_seconds = 0.0;
             mixer.set_recorder_config(settings);
             const int id = mixer.get_deck(0)->deck_id();
             mixer.set_on_deck_recording_started([&](int deck_id, const std::string&) {
                 (void)mixer.is_deck_recording(deck_id);
                 ++calls;
             });
             mixer.set_on_deck_recording_stopped([&](int deck_id, const std::string&, std::int64_t) {
                 // The start raises calls to 1. The first stop sees 1, raises it to 2 and starts
                 // the next deck, whose started hook makes it 3. The stop from
                 // stop_all_deck_recordings() then sees 3 and returns, so no further recording is
                 // started.
                 if (calls++ > 1) return;
                 (void)mixer.is_deck_recording(deck_id);
                 mixer.start_deck_recording(deck_id + 1, out);
             });
             ASSERT_TRUE(mixer.start_deck_recording(id, out));
             mixer.stop_deck_recording(id);
             mixer.stop_all_deck_recordings();
         }},
        {"deck on_state_change",
         [](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             // The listener is stored in the deck, so it captures a plain pointer. An owning one
             // would make the deck keep itself alive.
             audio::Deck* deck = rig.mixer->get_deck(0).get();
             deck->set_on_state_change([deck, &calls](int, std::string_view, std::string_view state) {
                 ++calls;
                 (void)deck->file_path();
                 (void)deck->state();
                 // Starts playback from inside the notification that load_file() causes, so the
                 // deck changes state again while a state change is still being reported.
                 if (state == "loaded") deck->play();
             });
             deck->load_file("http://127.0.0.1:9/live");
             deck->unload();
         }},
        {"deck on_playback_end",
         [short_file](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             ASSERT_TRUE(rig.load_and_play(0, short_file, false));
             audio::Deck* deck = mixer.get_deck(0).get();
             deck->set_on_playback_end([&mixer, deck, &calls](int id) {
                 // The replayed clip can end again within the remaining blocks, and that second
                 // end is ignored.
                 if (calls.load() > 0) return;
                 (void)mixer.get_deck_by_id(id);
                 deck->seek_samples(0);
                 deck->play();
                 // Counted last, so the wait below finishes only once the calls back into the deck
                 // have returned.
                 ++calls;
             });
             rig.render(4);
             ASSERT_TRUE(test::eventually([&] { return calls.load() > 0; }, 5000ms, 5ms));
         }},
        {"mixer on_deck_playback_end",
         [short_file](Rig& rig, const test::fs::path&, std::atomic<int>& calls) {
             auto& mixer = *rig.mixer;
             ASSERT_TRUE(rig.load_and_play(1, short_file, false));
             const int ended_id = mixer.get_deck(1)->deck_id();
             mixer.set_on_deck_playback_end([&mixer, ended_id, &calls](int id) {
                 // The id check ties the count to the deck at position 1, the only one that was
                 // loaded.
                 if (calls.load() > 0 || id != ended_id) return;
                 const auto deck = mixer.get_deck_by_id(id);
                 if (!deck || deck->is_playing()) return;  // it stopped before it was reported
                 (void)mixer.is_any_playing();
                 ++calls;
             });
             rig.render(4);
             ASSERT_TRUE(test::eventually([&] { return calls.load() > 0; }, 5000ms, 5ms));
             mixer.set_on_deck_playback_end({});
         }},
    };
    test::ScriptedSources sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        // Declared before the rig, so it outlives the mixer and decks whose listeners hold a
        // reference to it.
        std::atomic<int> calls{0};
        Rig rig(3);
        EXPECT_TRUE(returns_within([&] { c.run(rig, folder, calls); })) << "listener deadlocked";
        EXPECT_GT(calls.load(), 0);
        rig.mixer->cleanup();
    }
}

// Automatic mode over `decks` playing decks whose intro clip takes 4 s to decode; returns once
// the first switch has started that decode.
void MixerHooks::start_slow_intro_decode(Rig& rig, int decks) {
    // The script touches this marker before it sleeps. Once the file exists, the decode is known
    // to be running with most of its 4 s still ahead.
    const auto marker = dir.path / "decode-started";
    const auto shim = dir.path / "slow-ffmpeg";
    {
        // The inner scope closes the script before it is run. Left open, its text could still sit
        // in the stream's buffer, and the system may refuse to execute a file that is open for
        // writing.
        std::ofstream out(shim);
        out << "#!/bin/sh\ntouch '" << marker.string() << "'\nsleep 4\n";
    }
    // The script is started as a program, so it needs the execute permission as well.
    test::fs::permissions(shim, test::fs::perms::owner_all);
    const auto slow_intro = dir.path / "slow.mp3";
    { std::ofstream(slow_intro) << "not audio"; }

    rig.engine->set_ffmpeg_program(shim.string(), true);
    for (int i = 0; i < decks; ++i) {
        ASSERT_TRUE(rig.load_and_play(i, tone));
        rig.mixer->get_deck(i)->set_intro_file(slow_intro.string());
    }
    rig.mixer->set_crossfade_enabled(false);
    // One second matches the single clock step below, which is therefore enough to bring on the
    // first switch.
    rig.mixer->set_auto_switch_interval(1);
    rig.mixer->set_mode("automatic");
    ASSERT_TRUE(rig.clock->step(1s));  // the switch announces the (new) deck: its intro decodes
    ASSERT_TRUE(test::eventually([&] { return test::fs::exists(marker); }, 5000ms, 5ms));
}

TEST_F(MixerHooks, CleanupReturnsWithinASecondWhileAnIntroDecodeRuns) {
    Rig rig(2);
    // A failed ASSERT in the helper only returns from the helper, so this wrapper is needed to end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(start_slow_intro_decode(rig, 2));
    const auto start = std::chrono::steady_clock::now();
    rig.mixer->cleanup();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Waiting for the decode to finish would take close to 4 s, so the 1 s limit clearly separates
    // a prompt stop from one that waits.
    EXPECT_LT(took, 1.0);
    EXPECT_FALSE(rig.mixer->automation().running());
}

TEST_F(MixerHooks, SetModeReturnsWithinASecondWhileAnIntroDecodeRuns) {
    Rig rig(2);
    // Only the first of the two decks is loaded and given the intro, so the switch has no other
    // playing deck to go to.
    ASSERT_NO_FATAL_FAILURE(start_slow_intro_decode(rig, 1));  // one deck: it is announced again
    const auto start = std::chrono::steady_clock::now();
    rig.mixer->set_mode("mixer");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_FALSE(rig.mixer->automation().running());
}

TEST_F(MixerHooks, AMissingIntroIsWarnedAboutOnceInTenCycles) {
    Rig rig(1);
    const auto missing = dir.path / "gone.wav";
    rig.mixer->get_deck(0)->set_intro_file(missing.string());  // the deck holds only its intro
    // Remembers where the log stands now, so that lines written by earlier tests are not counted.
    const auto log_from = test::log_size();
    rig.mixer->set_crossfade_enabled(false);
    rig.mixer->set_auto_switch_interval(1);
    rig.mixer->set_mode("automatic");
    // Every step spans one switch interval, which gives the missing intro ten chances to be tried.
    for (int cycle = 0; cycle < 10; ++cycle) ASSERT_TRUE(rig.clock->step(1s));
    // Leaving automatic mode stops the automation before the log is read, so no further lines come
    // from it.
    rig.mixer->set_mode("mixer");
    const auto lines = test::log_lines();
    std::size_t mentions = 0;
    for (std::size_t i = log_from; i < lines.size(); ++i)
        if (lines[i].find(missing.string()) != std::string::npos) ++mentions;
    EXPECT_LE(mentions, 2u) << "decode error and the intro warning, once";
    EXPECT_EQ(test::count_log("Failed to load intro file for Deck 1", log_from), 1u);

    // Another path is a new clip: tried (and warned about) again.
    rig.mixer->get_deck(0)->set_intro_file((dir.path / "other.wav").string());
    rig.mixer->set_mode("automatic");
    ASSERT_TRUE(rig.clock->step(1s));
    rig.mixer->set_mode("mixer");
    // Still counted from the same log position, so this is the one earlier warning plus one for
    // the new path.
    EXPECT_EQ(test::count_log("Failed to load intro file for Deck 1", log_from), 2u);
}

TEST_F(MixerHooks, MultiroomListChangesRestartTheRoutingAndTheMasterGivesSilence) {
    // Names a device from the fake table, whereas the other tests keep the default setting. The
    // silence check at the end depends on it.
    Rig rig(3, audio::DeviceSetting{std::string("Fake Out")});
    std::vector<std::string> warnings;
    std::mutex mutex;
    rig.mixer->set_on_routing_error([&](const std::string& text) {
        // Warnings may arrive from another thread while the test counts them, so both sides take
        // the lock.
        std::lock_guard lock(mutex);
        warnings.push_back(text);
    });
    ASSERT_TRUE(rig.load_and_play(0, tone));
    rig.mixer->get_deck(0)->set_output_device(7, "Gone");  // unavailable: a warning at every start
    rig.mixer->set_mode("multiroom");
    auto count = [&] {
        std::lock_guard lock(mutex);
        // Counts only the warnings about unavailable devices, so any other routing message does
        // not disturb the totals.
        return std::count_if(warnings.begin(), warnings.end(),
                             [](const std::string& w) { return w.find("unavailable") != std::string::npos; });
    };
    EXPECT_EQ(count(), 1);
    rig.mixer->remove_deck(rig.mixer->get_deck(2)->deck_id());
    // The deck with the missing device is still at position 0, so a restart caused by removing
    // another deck warns once more: 1 + 1 = 2.
    EXPECT_EQ(count(), 2);
    rig.mixer->replace_decks(2);  // no deck with a source any more: no warning, but a restart
    EXPECT_TRUE(rig.mixer->routing().running());

    // The master callback with a physical device renders nothing. (The deck's position is not
    // compared: the room's render thread plays it on meanwhile.)
    ASSERT_TRUE(rig.load_and_play(0, tone));
    // The deck was loaded after the last restart, so the routing is started again with it in
    // place.
    rig.mixer->restart_multiroom_routing();
    // Filled with ones, so the check below passes only if the callback actually writes the
    // silence. An untouched buffer would give a maximum of 1.
    std::vector<float> out(512 * 2, 1.0f);
    rig.mixer->_audio_callback(out.data(), 512, audio::CallbackTimeInfo{}, 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
    rig.mixer->cleanup();
}
