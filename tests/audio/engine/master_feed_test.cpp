// The master beside a physical device keeps wall-clock time: while the device takes no blocks
// (stalled, gone) the engine's clock renders at the block pace, the device's end and return are
// told once each, a vanished device is opened again when it is back, and the clock thread
// allocates nothing.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "engine_test_support.h"
#include "support/alloc_counter.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
using namespace zentavo;
using namespace zentavo::audio;

static testing::Environment* const log_home = testing::AddGlobalTestEnvironment(new test::LogHome);

namespace {

constexpr int kFrames = 480;  // 10 ms at 48 kHz
constexpr auto kBlock = 10ms;

/// Frames rendered, whoever rendered them (the render path a mixer would feed its recorders and
/// the live stream from).
struct FrameCounter {
    std::atomic<std::int64_t> frames{0};
    RenderCallback callback() {
        return [this](float* out, std::size_t n, const CallbackTimeInfo&, CallbackStatus) {
            for (std::size_t i = 0; i < n * 2; ++i) out[i] = 0.25f;
            frames.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
        };
    }
    std::int64_t blocks() const { return frames.load() / kFrames; }
};

struct Told {
    std::mutex mutex;
    std::vector<std::pair<OutputDeviceState, std::string>> changes;
    void add(OutputDeviceState state, const std::string& name) {
        std::lock_guard lock(mutex);
        changes.emplace_back(state, name);
    }
    std::vector<std::pair<OutputDeviceState, std::string>> list() {
        std::lock_guard lock(mutex);
        return changes;
    }
};

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeAudioHost> host =
        std::make_shared<FakeAudioHost>(std::vector<FakeDevice>{{"Speakers"}, {"Headphones"}});
    AudioEngine engine{kFrames, 48000, std::string("Speakers"), host, clock, 0};
    FrameCounter counter;
    Told told;
    Clock::time_point start{};

    Rig() {
        engine.set_on_output_device_state(
            [this](OutputDeviceState state, const std::string& name) { told.add(state, name); });
        engine.start_stream(counter.callback());
        start = clock->now();
        // The standby clock and the device monitor both wait on the clock.
        EXPECT_TRUE(clock->wait_for_sleepers(2));
    }
    /// Moves time on by one block and lets both engine threads go back to sleep.
    void step(bool device_pulls) {
        clock->advance(kBlock);
        if (device_pulls) host->pull(0);
        ASSERT_TRUE(clock->wait_for_sleepers(2)) << "an engine thread did not go back to sleep";
    }
    void steps(int n, bool device_pulls) {
        for (int i = 0; i < n; ++i) step(device_pulls);
    }
    std::int64_t wall_blocks() const { return (clock->now() - start) / kBlock; }
};

}  // namespace

TEST(MasterFeed, AStalledThenVanishedDeviceKeepsWallClockTimeAndIsToldOnce) {
    Rig rig;
    rig.steps(300, true);  // past the first seconds, in which a device may be slow to start
    EXPECT_EQ(rig.counter.blocks(), 300);
    EXPECT_EQ(rig.engine.master_feed_counts().clock_blocks, 0u);

    // The device stops taking blocks for 2 s: the clock renders them, every one, and the
    // operator hears of it once (after a second without a block).
    test::AllocationCounter::begin();
    rig.steps(200, false);
    const long allocations = test::AllocationCounter::end();
    EXPECT_NEAR(static_cast<double>(rig.counter.blocks()), static_cast<double>(rig.wall_blocks()), 1.0);
    EXPECT_TRUE(rig.engine.master_feed_counts().clock_renders);
    EXPECT_EQ(allocations, 0) << "the clock thread allocated while it rendered";
    ASSERT_EQ(rig.told.list().size(), 1u);
    EXPECT_EQ(rig.told.list()[0], std::make_pair(OutputDeviceState::Lost, std::string("Speakers")));

    // It calls again: it renders its own blocks at once, the clock stands by, and the return is
    // told once.
    rig.steps(100, true);
    EXPECT_FALSE(rig.engine.master_feed_counts().clock_renders);
    EXPECT_NEAR(static_cast<double>(rig.counter.blocks()), static_cast<double>(rig.wall_blocks()), 2.0);
    ASSERT_EQ(rig.told.list().size(), 2u);
    EXPECT_EQ(rig.told.list()[1], std::make_pair(OutputDeviceState::Back, std::string("Speakers")));

    // Now the device goes away (its stream ends) for 10 s: told at once, the master keeps
    // time, and the engine tries to open it again every few seconds, in vain.
    rig.host->set_device_vanished(0, true);
    const std::size_t opens_before = rig.host->open_attempts().size();
    rig.steps(60, false);
    ASSERT_EQ(rig.told.list().size(), 3u);
    EXPECT_EQ(rig.told.list()[2].first, OutputDeviceState::Lost);
    rig.steps(940, false);
    EXPECT_NEAR(static_cast<double>(rig.counter.blocks()), static_cast<double>(rig.wall_blocks()), 3.0);
    const std::size_t attempts = rig.host->open_attempts().size() - opens_before;
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 4u);
    EXPECT_EQ(rig.host->running_streams(), 0u);
    EXPECT_EQ(rig.told.list().size(), 3u) << "a lost device is told once, not at every attempt";

    // It is back: the next attempt opens it, it plays the newest audio, and the return is told.
    rig.host->set_device_vanished(0, false);
    ASSERT_TRUE(test::eventually([&] {
        rig.step(false);
        return rig.host->running_streams() == 1u;
    }));
    rig.steps(50, true);
    EXPECT_FALSE(rig.engine.master_feed_counts().clock_renders);
    EXPECT_NEAR(static_cast<double>(rig.counter.blocks()), static_cast<double>(rig.wall_blocks()), 5.0);
    ASSERT_EQ(rig.told.list().size(), 4u);
    EXPECT_EQ(rig.told.list()[3], std::make_pair(OutputDeviceState::Back, std::string("Speakers")));

    rig.engine.stop_stream();
    EXPECT_FALSE(rig.engine.is_running());
    EXPECT_EQ(rig.clock->sleepers(), 0u);
}

TEST(MasterFeed, ADeviceLateByLessThanItHoldsIsNoStall) {
    // A device holding 50 ms that calls in bursts of four blocks every 40 ms never falls behind
    // what it holds: the clock stays out of it.
    auto clock = std::make_shared<ManualClock>();
    std::vector<FakeDevice> table{{"Speakers"}};
    table[0].output_latency = 0.05;
    auto host = std::make_shared<FakeAudioHost>(table);
    AudioEngine engine(kFrames, 48000, std::string("Speakers"), host, clock, 0);
    FrameCounter counter;
    engine.start_stream(counter.callback());
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    for (int i = 0; i < 25; ++i) {
        for (int k = 0; k < 4; ++k) {
            clock->advance(kBlock);
            ASSERT_TRUE(clock->wait_for_sleepers(2));
        }
        for (int k = 0; k < 4; ++k) host->pull(0);
    }
    EXPECT_EQ(engine.master_feed_counts().clock_blocks, 0u);
    EXPECT_EQ(counter.blocks(), 100);
}

TEST(MasterFeed, TheNullDeviceAndOfflineRigsHaveNoMonitor) {
    auto clock = std::make_shared<ManualClock>();
    auto host = std::make_shared<FakeAudioHost>(std::vector<FakeDevice>{{"Speakers"}});
    AudioEngine engine(kFrames, 48000, std::string("Speakers"), host, clock, 0);
    engine.set_keeps_time_without_device(false);
    FrameCounter counter;
    engine.start_stream(counter.callback());
    clock->advance(1s);
    host->pull(0);
    EXPECT_EQ(counter.blocks(), 1);
    EXPECT_EQ(clock->sleepers(), 0u);
}
