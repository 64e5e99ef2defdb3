#include "gui/core/frame_controller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <chrono>
#include <fstream>
#include <thread>

#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "gui/core/decode_tasks.h"
#include "support/eventually.h"

using namespace zentavo;
using gui::FrameController;
namespace fs = std::filesystem;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

struct Recorded : gui::StatusPort, gui::SpeechPort, gui::DeckViewPort {
    std::vector<std::string> status;
    std::vector<std::string> spoken;
    int play_button_updates = 0;
    std::vector<int> deck_updates;
    void set_status_text(const std::string& text, int field) override {
        if (field == 0) status.push_back(text);
    }
    void speak(const std::string& text) override { spoken.push_back(text); }
    void update_global_play_button() override { ++play_button_updates; }
    void update_deck_panel(int deck_id) override { deck_updates.push_back(deck_id); }
};

struct ReadinessFixture : testing::Test {
    test::TempDir dir{"readiness"};
    test::OfflineMixer rig{3};
    Recorded ports;
    audio::Mixer& mixer() { return *rig.mixer; }
};

}  // namespace

TEST(FrameTexts, TitleStatusFieldsAndDeviceChoices) {
    EXPECT_EQ(gui::initial_frame_title(), "Zentavo Audio Player v0.9.1");
    EXPECT_EQ(gui::mode_status_text("mixer"), "Mode: Mixer");
    EXPECT_EQ(gui::mode_status_text("multiroom"), "Mode: Multiroom");
    EXPECT_EQ(gui::master_status_text(0.8), "Master: 80%");
    EXPECT_EQ(gui::master_status_text(0.29), "Master: 29%");

    const auto choices = gui::output_device_choices({{3, "roomA", "roomA (ALSA)", 2, 48000.0}, {5, "pulse", "", 2, 0.0}});
    ASSERT_EQ(choices.choices.size(), 3u);
    EXPECT_EQ(choices.choices[0].label, "Use Global Default");
    EXPECT_FALSE(choices.choices[0].value);
    EXPECT_EQ(choices.choices[1].label, "roomA (ALSA)");
    EXPECT_EQ(choices.choices[2].label, "pulse");  // no display name: the name
    EXPECT_EQ(choices.device_name(std::nullopt), "default");
    EXPECT_EQ(choices.device_name(3), "roomA");
    EXPECT_EQ(choices.device_name(9), "9");  // a device that is gone: its number
}

TEST(FrameClose, VetoStopsEverythingElseAndTheOrderIsFixed) {
    std::vector<std::string> steps;
    bool answer = false;
    gui::CloseSteps close{
        [&] { steps.push_back("ask"); return answer; },
        [&] { steps.push_back("timers"); },
        [&] { steps.push_back("size"); },
        [&] { steps.push_back("hooks"); },
        [&] { steps.push_back("services"); },
    };
    EXPECT_FALSE(gui::run_close_sequence(close));
    EXPECT_EQ(steps, (std::vector<std::string>{"ask"}));
    steps.clear();
    answer = true;
    EXPECT_TRUE(gui::run_close_sequence(close));
    EXPECT_EQ(steps, (std::vector<std::string>{"ask", "timers", "size", "hooks", "services"}));
}

TEST_F(ReadinessFixture, EmptyMissingUndecodableAndReadyDecks) {
    FrameController controller(mixer(), ports, ports, ports);
    auto empty = mixer().get_deck(0);
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*empty));
    EXPECT_EQ(ports.status.back(), "Deck is empty");
    EXPECT_EQ(ports.spoken.back(), "Deck is empty");
    EXPECT_EQ(empty->state(), "empty");

    // A file deleted after loading: error state, the deck keeps its path, nothing plays.
    const fs::path gone = dir.path / "gone.wav";
    ASSERT_TRUE(test::make_constant_wav(gone, 0.25, 4800));
    auto deck = mixer().get_deck(1);
    ASSERT_TRUE(deck->load_file(gone.string()));
    fs::remove(gone);
    EXPECT_TRUE(controller.is_missing_local_deck_file(*deck));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*deck));
    EXPECT_EQ(ports.status.back(), "Cannot play 'Deck 2': file not found (gone.wav)");
    EXPECT_EQ(ports.spoken.back(), ports.status.back());
    EXPECT_EQ(deck->state(), "error");
    EXPECT_EQ(deck->file_path(), gone.string());
    EXPECT_FALSE(deck->is_playing());
    EXPECT_EQ(ports.deck_updates.back(), deck->deck_id());

    // A file that is not audio.
    const fs::path junk = dir.path / "junk.wav";
    std::ofstream(junk) << "not audio at all";
    auto bad = mixer().get_deck(2);
    ASSERT_TRUE(bad->load_file(junk.string()));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*bad));
    EXPECT_EQ(ports.status.back(), "Cannot play 'Deck 3': audio could not be loaded");
    EXPECT_EQ(bad->state(), "error");

    // A good file is decoded and cached.
    const fs::path good = dir.path / "good.wav";
    ASSERT_TRUE(test::make_constant_wav(good, 0.25, 4800));
    ASSERT_TRUE(deck->load_file(good.string()));
    EXPECT_TRUE(controller.ensure_deck_ready_for_playback(*deck));
    ASSERT_NE(mixer().cached_audio(deck->deck_id()), nullptr);
    EXPECT_EQ(mixer().cached_audio(deck->deck_id())->generation, deck->source_generation());
}

// A deck whose file is still being decoded in the background: Play (and Play All) neither waits
// nor decodes again; the start is pending, said so, and goes ahead when the decode publishes.
TEST_F(ReadinessFixture, StartIsPendingUntilTheBackgroundDecodePublishes) {
    // A decoder that takes a while, so the readiness test meets it still running.
    const fs::path slow = dir.path / "slow.sh";
    const fs::path runs = dir.path / "runs.log";
    std::ofstream(slow) << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 1\nexec ffmpeg \"$@\"\n";
    fs::permissions(slow, fs::perms::owner_all);
    // AAC is not read by libsndfile, so the decode goes through the (slow) ffmpeg program.
    const fs::path file = dir.path / "tone.m4a";
    const auto made = utils::run_process(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", file.string()},
        std::chrono::seconds(30));
    ASSERT_TRUE(made.started && made.exit_status == 0);
    rig.engine->set_ffmpeg_program(slow.string(), true);

    gui::DecodeTasks decodes(mixer(), 1);
    struct Finished {
        int deck_id;
        std::int64_t generation;
        bool published;
    };
    std::mutex mutex;
    std::vector<Finished> finished;
    decodes.set_on_finished([&](int deck_id, std::int64_t generation, bool published) {
        std::lock_guard lock(mutex);
        finished.push_back({deck_id, generation, published});
    });
    // What the window does with each notice on its own thread: hands it to the controller.
    FrameController controller(mixer(), ports, ports, ports, &decodes);
    auto deliver = [&](std::size_t count) {
        const bool arrived = test::eventually(
            [&] {
                std::lock_guard lock(mutex);
                return finished.size() >= count;
            },
            std::chrono::seconds(60));
        if (!arrived) return false;
        std::lock_guard lock(mutex);
        const Finished last = finished[count - 1];
        controller.handle_decode_finished(last.deck_id, last.generation, last.published);
        return true;
    };
    auto decoder_runs = [&] {
        std::ifstream log(runs);
        std::string line;
        int n = 0;
        while (std::getline(log, line)) ++n;
        return n;
    };

    auto deck = mixer().get_deck(0);
    ASSERT_TRUE(deck->load_file(file.string()));
    ASSERT_TRUE(decodes.start(deck));
    ASSERT_TRUE(decodes.pending(deck->deck_id(), deck->source_generation()));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*deck)) << "not ready yet, and no wait for it";
    EXPECT_TRUE(controller.start_pending(deck->deck_id()));
    EXPECT_FALSE(deck->is_playing());
    EXPECT_EQ(ports.status.back(), "Loading Deck 1");
    EXPECT_EQ(ports.spoken.back(), "Loading Deck 1");
    ASSERT_TRUE(deliver(1));
    EXPECT_TRUE(deck->is_playing()) << "started once its decode published";
    EXPECT_FALSE(controller.start_pending(deck->deck_id()));
    EXPECT_EQ(decoder_runs(), 1) << "decoded once";
    ASSERT_NE(mixer().cached_audio(deck->deck_id()), nullptr);

    // Play All: the decoded deck plays at once, the one still decoding when its decode is done.
    // (A file of its own: the first deck's shared decode would make it ready at once.)
    deck->stop();
    auto second = mixer().get_deck(2);
    const fs::path second_file = dir.path / "second.m4a";
    fs::copy_file(file, second_file);
    ASSERT_TRUE(second->load_file(second_file.string()));
    ASSERT_TRUE(decodes.start(second));
    controller.toggle_play_pause_all();
    EXPECT_TRUE(deck->is_playing());
    EXPECT_FALSE(second->is_playing());
    EXPECT_EQ(ports.status.back(), "Loading Deck 3");
    ASSERT_TRUE(deliver(2));
    EXPECT_TRUE(second->is_playing());
    EXPECT_LE(decoder_runs(), 2) << "no file decoded twice for one deck, nor on this thread";

    // A stop drops a pending start. (A file of its own: the one the decks play is decoded
    // already, and its shared decode would make the deck ready at once.)
    controller.toggle_play_pause_all();  // pauses all
    const fs::path other = dir.path / "other.m4a";
    fs::copy_file(file, other);
    ASSERT_TRUE(second->load_file(other.string()));
    ASSERT_TRUE(decodes.start(second));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*second));
    controller.cancel_pending_start(second->deck_id());
    ASSERT_TRUE(deliver(3));
    EXPECT_FALSE(second->is_playing());

    // A failed background decode is reported when it ends, and not repeated on this thread.
    const fs::path junk = dir.path / "junk.m4a";
    std::ofstream(junk) << "not audio";
    auto bad = mixer().get_deck(1);
    ASSERT_TRUE(bad->load_file(junk.string()));
    ASSERT_TRUE(decodes.start(bad));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*bad));
    ASSERT_TRUE(deliver(4));
    EXPECT_FALSE(bad->is_playing());
    EXPECT_EQ(ports.status.back(), "Cannot play 'Deck 2': audio could not be loaded");
    const int runs_before = decoder_runs();
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*bad));
    EXPECT_EQ(decoder_runs(), runs_before);

    // Decks that no decode was started for (a project just opened decodes nothing): Play starts
    // their decode in the background and is pending on it, the single deck's path as Play All's.
    for (auto* deck_path : {"opened1.m4a", "opened2.m4a"}) fs::copy_file(file, dir.path / deck_path);
    ASSERT_TRUE(deck->load_file((dir.path / "opened1.m4a").string()));
    ASSERT_TRUE(second->load_file((dir.path / "opened2.m4a").string()));
    ASSERT_FALSE(decodes.pending(deck->deck_id(), deck->source_generation()));
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*deck)) << "decoded on this thread";
    EXPECT_TRUE(decodes.pending(deck->deck_id(), deck->source_generation()));
    EXPECT_EQ(ports.spoken.back(), "Loading Deck 1");
    EXPECT_FALSE(controller.ensure_deck_ready_for_playback(*deck)) << "a second Play while it decodes";
    controller.toggle_play_pause_all();
    EXPECT_FALSE(second->is_playing());
    EXPECT_TRUE(decodes.pending(second->deck_id(), second->source_generation()));
    EXPECT_EQ(ports.status.back(), "Loading Deck 1, Deck 3");
    ASSERT_TRUE(deliver(5));
    ASSERT_TRUE(deliver(6));
    EXPECT_TRUE(deck->is_playing());
    EXPECT_TRUE(second->is_playing());
    EXPECT_EQ(decoder_runs(), runs_before + 2) << "each file decoded once";
}
