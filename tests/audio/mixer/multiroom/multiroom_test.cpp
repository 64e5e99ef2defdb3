// Multiroom routing against the fake device table: worker keys, per-device mixes, the virtual
// master bus, failed and vanished devices, the null device, and the worker queue itself.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio/engine/output_device_worker.h"
#include "audio/engine/audio_engine.h"
#include "support/offline_mixer.h"
#include "audio/recording/recorder.h"
#include "audio/mixer/stepping_clock.h"
#include "support/eventually.h"

using namespace zentavo;
using namespace std::chrono_literals;

namespace {

const auto* const kHome = testing::AddGlobalTestEnvironment(new test::TestHome);

/// An engine on a fake table (0 the default output, 1 input only, 2 and 3 rooms) with a manual
/// clock, so the render thread refills only when the test moves time.
struct Rooms {
    std::shared_ptr<audio::FakeAudioHost> host;
    std::shared_ptr<test::SteppingClock> clock = std::make_shared<test::SteppingClock>();
    std::unique_ptr<audio::AudioEngine> engine;
    std::unique_ptr<audio::Mixer> mixer;
    std::vector<std::string> warnings;

    explicit Rooms(audio::DeviceSetting device = {}, int decks = 3) {
        std::vector<audio::FakeDevice> table{{"Fake Out"}, {"Mic"}, {"Room Two"}, {"Room Three"}};
        table[1].max_output_channels = 0;
        table[1].max_input_channels = 2;
        host = std::make_shared<audio::FakeAudioHost>(table);
        engine = std::make_unique<audio::AudioEngine>(2048, 48000, device, host, clock);
        engine->set_keeps_time_without_device(false);  // the test renders every block
        mixer = std::make_unique<audio::Mixer>(*engine, decks);
        mixer->set_on_routing_error([this](const std::string& text) { warnings.push_back(text); });
        mixer->set_master_volume(1.0);
    }
    bool load(int position, const test::fs::path& file, std::optional<int> device = std::nullopt) {
        auto deck = mixer->get_deck(position);
        if (!deck || !deck->load_file(file.string())) return false;
        deck->set_loop(true);
        deck->set_volume(1.0);
        if (device) deck->set_output_device(device, "room " + std::to_string(*device));
        return mixer->ensure_deck_loaded(*deck) && deck->play();
    }
    /// Lets the render thread finish its pass and go back to sleep on the clock.
    void settle() { ASSERT_TRUE(clock->settle()); }
    void tick(int times = 1, audio::Clock::duration step = 5ms) {
        for (int i = 0; i < times; ++i) ASSERT_TRUE(clock->step(step));
    }
    float first_sample(int device) {
        auto block = host->pull(device);
        return block ? (*block)[0] : -99.0f;
    }
};

class Multiroom : public testing::Test {
protected:
    void SetUp() override {
        a = dir.path / "a.wav";
        b = dir.path / "b.wav";
        c = dir.path / "c.wav";
        ASSERT_TRUE(test::make_constant_wav(a, 0.5, 48000));
        ASSERT_TRUE(test::make_constant_wav(b, 0.25, 48000));
        ASSERT_TRUE(test::make_constant_wav(c, 0.1, 48000));
    }
    test::TempDir dir{"multiroom"};
    test::fs::path a, b, c;
};

/// Reads back a 16-bit WAV: frames and the largest absolute sample.
std::pair<sf_count_t, double> read_peak(const test::fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return {-1, -1.0};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    double peak = 0.0;
    for (float s : samples) peak = std::max(peak, static_cast<double>(std::fabs(s)));
    return {info.frames, peak};
}

}  // namespace

TEST_F(Multiroom, DevicesPlayTheirOwnDecksAndMasterVolumeShapesOnlyTheCapture) {
    Rooms rig;
    ASSERT_TRUE(rig.load(0, a, 3));
    ASSERT_TRUE(rig.load(1, b, 3));
    ASSERT_TRUE(rig.load(2, c));
    audio::Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
    rig.mixer->set_recorder(&recorder);
    rig.mixer->set_master_volume(0.0);
    rig.mixer->set_mode("multiroom");
    rig.settle();
    EXPECT_FALSE(rig.engine->is_running());  // the master output is stopped
    EXPECT_EQ(rig.mixer->routing().worker_keys(), (std::vector<std::string>{"3", "default"}));
    EXPECT_NEAR(rig.first_sample(3), std::tanh(0.75f), 1e-6f);
    EXPECT_NEAR(rig.first_sample(-1), std::tanh(0.1f), 1e-6f);

    const auto take = dir.path / "take.wav";
    ASSERT_TRUE(recorder.start_recording(take));
    for (int i = 0; i < 20; ++i) {
        rig.first_sample(3);
        rig.first_sample(-1);
        rig.tick();
    }
    // Every device still carries its decks at full level; the recording is silent.
    EXPECT_NEAR(rig.first_sample(3), std::tanh(0.75f), 1e-6f);
    ASSERT_TRUE(recorder.stop_recording());
    rig.mixer->set_recorder(nullptr);
    const auto [frames, peak] = read_peak(take);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(peak, 0.0);

    // A worker whose decks are paused gets silence; a deck without a source gets no worker.
    rig.mixer->get_deck(2)->pause();
    for (int i = 0; i < 10; ++i) {  // play out what was queued before the pause
        rig.first_sample(-1);
        rig.first_sample(3);
        rig.tick();
    }
    EXPECT_EQ(rig.first_sample(-1), 0.0f);
    rig.mixer->get_deck(2)->unload();
    rig.tick(60);
    // The controller drops the worker on a pass of its own thread, asked for every 200 ms of engine
    // time: on a busy machine it may need real time beyond the ticks.
    const std::vector<std::string> room_only{"3"};
    for (int i = 0; i < 500 && rig.mixer->routing().worker_keys() != room_only; ++i) {
        std::this_thread::sleep_for(10ms);
        rig.tick();
    }
    EXPECT_EQ(rig.mixer->routing().worker_keys(), room_only);

    // Leaving the mode stops every worker and brings the master output back.
    rig.mixer->set_mode("mixer");
    EXPECT_TRUE(rig.mixer->routing().worker_keys().empty());
    EXPECT_TRUE(rig.engine->is_running());
    EXPECT_EQ(rig.host->running_devices(), (std::vector<int>{0}));
}

TEST_F(Multiroom, FailedAndMissingDevicesFallBackToTheGlobalOutput) {
    Rooms rig;
    ASSERT_TRUE(rig.load(0, a, 3));
    ASSERT_TRUE(rig.load(1, b, 9));  // no such device
    rig.host->set_device_fails(3, true);
    rig.mixer->set_mode("multiroom");
    rig.settle();
    ASSERT_EQ(rig.warnings.size(), 2u);
    EXPECT_EQ(rig.warnings[0], "Failed to open output device for Deck 1 (Deck 1): Device unavailable");
    EXPECT_EQ(rig.warnings[1], "Deck 2 output device 'room 9' unavailable; falling back to global output");
    // Both decks are heard on the global device.
    EXPECT_EQ(rig.mixer->routing().worker_keys(), (std::vector<std::string>{"default"}));
    EXPECT_NEAR(rig.first_sample(-1), std::tanh(0.75f), 1e-6f);
    // The stored device stays on the deck.
    EXPECT_EQ(rig.mixer->get_deck(1)->output_device_id(), 9);

    // The failed device is retried with a pause, not on every pass, and silently.
    const auto attempts = [&] {
        auto all = rig.host->open_attempts();
        return std::count(all.begin(), all.end(), 3);
    };
    const auto before = attempts();
    for (int i = 0; i < 200; ++i) {  // one second of passes
        rig.first_sample(-1);
        rig.tick();
    }
    EXPECT_LE(attempts() - before, 1);
    EXPECT_EQ(rig.warnings.size(), 2u);
    // Once the device works again, deck 1 moves back to it.
    rig.host->set_device_fails(3, false);
    for (int i = 0; i < 1000 && rig.mixer->routing().worker_keys().size() < 2; ++i) {
        rig.first_sample(-1);
        rig.first_sample(3);
        rig.tick();
    }
    EXPECT_EQ(rig.mixer->routing().worker_keys(), (std::vector<std::string>{"3", "default"}));
    rig.tick(2);
    rig.first_sample(3);
    rig.tick();
    EXPECT_NEAR(rig.first_sample(3), std::tanh(0.5f), 1e-6f);

    // With the global device failing as well, the render thread lives on.
    rig.host->set_device_fails(0, true);
    rig.host->set_device_fails(3, true);
    rig.mixer->restart_multiroom_routing();
    rig.tick(3, 50ms);  // no workers: the thread polls every 50 ms
    EXPECT_TRUE(rig.mixer->routing().running());
    EXPECT_TRUE(rig.mixer->routing().worker_keys().empty());
}

TEST_F(Multiroom, StalledDevicesKeepTheVirtualMasterOnTimeAndAVanishedRoomIsToldAndOpenedAgain) {
    Rooms rig;
    ASSERT_TRUE(rig.load(0, a, 3));
    ASSERT_TRUE(rig.load(1, b));
    std::mutex told_mutex;
    std::vector<std::string> told;
    rig.engine->set_on_output_device_state([&](audio::OutputDeviceState state, const std::string& name) {
        std::lock_guard lock(told_mutex);
        told.push_back((state == audio::OutputDeviceState::Lost ? "lost " : "back ") + name);
    });
    auto told_now = [&] {
        std::lock_guard lock(told_mutex);
        return told;
    };
    audio::Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
    rig.mixer->set_recorder(&recorder);
    rig.mixer->set_mode("multiroom");
    rig.settle();
    const auto take = dir.path / "take.wav";
    ASSERT_TRUE(recorder.start_recording(take));
    const auto start = rig.clock->now();
    // Both devices take a block every 2048 frames (about 8.5 ticks of 5 ms), then stop for 3 s.
    const auto block = std::chrono::duration_cast<audio::Clock::duration>(std::chrono::duration<double>(2048.0 / 48000));
    auto next_pull = start + block;
    auto play = [&](int ticks, bool pull) {
        for (int i = 0; i < ticks; ++i) {
            rig.tick();
            if (pull && rig.clock->now() >= next_pull) {
                rig.first_sample(3);
                rig.first_sample(-1);
                next_pull += block;
            }
        }
    };
    play(600, true);  // past the streams' first seconds, in which a device may be slow to start
    play(600, false);
    // Told once per device while it stays silent (the controller's pass runs on its own thread).
    ASSERT_TRUE(test::eventually([&] {
        rig.tick();
        return told_now().size() >= 2;
    }));
    const auto wall = rig.clock->now() - start;
    ASSERT_TRUE(recorder.stop_recording());
    const auto [frames, peak] = read_peak(take);
    const double expected = std::chrono::duration<double>(wall).count() * 48000.0;
    EXPECT_NEAR(static_cast<double>(frames), expected, 8 * 2048.0) << "the virtual master fell behind the wall clock";
    EXPECT_GT(peak, 0.0);
    auto lost = told_now();
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<std::string>{"lost Fake Out", "lost Room Three"}));
    // A stalled room gets the newest audio when it calls again, not everything it missed.
    EXPECT_LE(rig.mixer->routing().worker_keys().size(), 2u);
    next_pull = rig.clock->now();
    play(40, true);
    ASSERT_TRUE(test::eventually([&] {
        play(1, true);
        return told_now().size() >= 4;
    }));

    // Room Three's stream ends (the device went away): told, and opened again once it is back.
    rig.host->set_device_vanished(3, true);
    ASSERT_TRUE(test::eventually([&] {
        play(1, true);
        return told_now().size() >= 5;
    }));
    EXPECT_EQ(told_now().back(), "lost Room Three");
    rig.host->set_device_vanished(3, false);
    ASSERT_TRUE(test::eventually([&] {
        play(2, true);
        return told_now().size() >= 6;
    }));
    EXPECT_EQ(told_now().back(), "back Room Three");
    EXPECT_EQ(rig.mixer->routing().worker_keys(), (std::vector<std::string>{"3", "default"}));
    rig.mixer->set_recorder(nullptr);
}

TEST_F(Multiroom, NullGlobalDeviceKeepsOnlyTheVirtualBus) {
    Rooms rig(audio::DeviceSetting{std::string("null")});
    ASSERT_TRUE(rig.load(0, a, 3));
    rig.mixer->set_mode("multiroom");
    ASSERT_EQ(rig.warnings.size(), 1u);
    EXPECT_EQ(rig.warnings[0],
              "Multiroom mode is running without physical outputs; only the virtual master bus remains available.");
    EXPECT_FALSE(rig.mixer->routing().running());
    EXPECT_TRUE(rig.engine->is_running());
    rig.mixer->restart_multiroom_routing();
    EXPECT_EQ(rig.warnings.size(), 2u);
    // Each block advances the deck once and carries the virtual sum (rendered here, so the
    // virtual clock is stopped first).
    rig.engine->stop_stream();
    auto deck = rig.mixer->get_deck(0);
    std::vector<float> out(2048 * 2);
    // One block first: gains that were still ramping when the clock stopped (a slow machine may
    // not have rendered a block yet) reach their setting within it.
    rig.mixer->render_block(out.data(), 2048);
    const auto position = deck->position();
    rig.mixer->render_block(out.data(), 2048);
    EXPECT_EQ(deck->position(), (position + 2048) % 48000);
    EXPECT_NEAR(out[0], std::tanh(0.5f), 1e-6f);
    EXPECT_TRUE(rig.host->running_devices().empty());
}

TEST(OutputDeviceWorker, QueueDropsTheOldestAndPadsOrCuts) {
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Out"}});
    audio::AudioEngine engine(4, 48000, audio::DeviceSetting{}, host, std::make_shared<audio::ManualClock>());
    const auto worker = engine.create_output_worker(audio::OutputDevice::system_default());
    std::vector<float> block(8);
    block[0] = 1.0f;
    worker->submit(block.data(), 4);  // not running: dropped
    EXPECT_EQ(worker->get_queued_blocks(), 0);
    worker->start();
    worker->start();  // once
    EXPECT_EQ(host->open_streams(), 1u);
    for (int i = 1; i <= 33; ++i) {
        block[0] = static_cast<float>(i);
        worker->submit(block.data(), 4);
    }
    EXPECT_EQ(worker->get_queued_blocks(), 32);
    EXPECT_EQ((*host->pull())[0], 2.0f);  // block 1 was dropped
    // A short block is padded with zeros.
    worker->clear_queue();
    const float shorter[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    worker->submit(shorter, 2);
    auto out = *host->pull();
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(*host->pull(), std::vector<float>(8, 0.0f));  // empty queue: zeros
    worker->stop();
    EXPECT_EQ(host->running_streams(), 0u);
}

TEST(OutputDeviceWorker, StatusLinesAreRateLimited) {
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Out"}});
    auto clock = std::make_shared<audio::ManualClock>();
    audio::AudioEngine engine(4, 48000, audio::DeviceSetting{}, host, clock);
    const auto worker = engine.create_output_worker(audio::OutputDevice::at(0));
    const auto from = test::log_size();
    std::vector<float> out(8);
    for (int i = 0; i < 50; ++i) worker->_callback(out.data(), 4, audio::CALLBACK_OUTPUT_UNDERFLOW);
    EXPECT_EQ(test::count_log("Output worker status on device 0: output underflow", from), 1u);
    clock->advance(std::chrono::seconds(1));
    worker->_callback(out.data(), 4, audio::CALLBACK_OUTPUT_UNDERFLOW);
    EXPECT_EQ(test::count_log("Output worker status on device 0: output underflow (occurred 50x)", from), 1u);
    EXPECT_EQ(test::count_log("Output worker status on device 0", from), 2u);
}
