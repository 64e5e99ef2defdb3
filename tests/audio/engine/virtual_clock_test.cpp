// The null device's virtual clock: paced by absolute deadlines, no catch-up burst after a stall
// (a late block is logged), errors in the callback logged, and a stuck clock thread never resumed after a new start.
#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "engine_test_support.h"

using namespace std::chrono_literals;
using namespace zentavo;
using namespace zentavo::audio;

// Allocations made on the current thread (operator new is replaced below for this program).
static thread_local long thread_allocations = 0;
void* operator new(std::size_t size) {
    ++thread_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replacements pair malloc with free themselves; GCC sees only a free of a new'd pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

static testing::Environment* const log_home = testing::AddGlobalTestEnvironment(new test::LogHome);

namespace {

/// Counts callbacks; a test waits for a given count (in real time, generously).
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool zeroed = true;

    RenderCallback callback() {
        return [this](float* out, std::size_t frames, const CallbackTimeInfo& time, CallbackStatus status) {
            bool zero = !time.available && status == 0;
            for (std::size_t i = 0; i < frames * 2; ++i) zero &= out[i] == 0.0f;
            for (std::size_t i = 0; i < frames * 2; ++i) out[i] = 1.0f;  // dirty it for the next block
            std::lock_guard lock(mutex);
            zeroed &= zero;
            ++calls;
            changed.notify_all();
        };
    }
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls >= n; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

constexpr auto kBlock = 10ms;  // 480 frames at 48 kHz

}  // namespace

TEST(VirtualClock, OneBlockPerPeriodAndNoBurstAfterAJump) {
    auto clock = std::make_shared<ManualClock>();
    AudioEngine engine(480, 48000, std::string("null"), nullptr, clock);
    Counter counter;
    engine.start_stream(counter.callback());
    ASSERT_TRUE(engine.is_running());
    ASSERT_TRUE(counter.wait_for(1));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(counter.count(), 1);  // the first block comes at once, then the clock sleeps

    auto step = [&](Clock::duration by, int expected) {
        clock->advance(by);
        if (expected > counter.count()) {
            ASSERT_TRUE(counter.wait_for(expected));
        }
        // Let the thread go back to sleep, then check that nothing more came.
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        EXPECT_EQ(counter.count(), expected);
    };
    test::LogCapture log;
    step(kBlock, 2);
    step(kBlock / 2, 2);
    step(kBlock / 2, 3);
    EXPECT_FALSE(log.contains("late block"));
    // A one-second stall: the block that was due, then one more at the reset deadline, never
    // the hundred a catch-up would render. The late block is reported.
    step(1s, 5);
    EXPECT_TRUE(log.contains("Virtual audio clock: late block (980.0 ms past its deadline)")) << log.text();
    step(kBlock - 1ns, 5);
    step(1ns, 6);
    step(kBlock, 7);
    EXPECT_TRUE(counter.zeroed);

    engine.stop_stream();
    EXPECT_FALSE(engine.is_running());
    clock->advance(1s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counter.count(), 7);
}

TEST(VirtualClock, StartingTwiceLeavesOneClock) {
    auto clock = std::make_shared<ManualClock>();
    AudioEngine engine(480, 48000, std::string("NULL"), nullptr, clock);
    Counter first, second;
    engine.start_stream(first.callback());
    ASSERT_TRUE(first.wait_for(1));
    engine.start_stream(second.callback());
    ASSERT_TRUE(second.wait_for(1));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock->sleepers(), 1u);
    clock->advance(kBlock);
    ASSERT_TRUE(second.wait_for(2));
    EXPECT_EQ(first.count(), 1);
}

TEST(VirtualClock, CallbackErrorsAreLoggedAndThePaceHolds) {
    auto clock = std::make_shared<ManualClock>();
    AudioEngine engine(480, 48000, std::string("null"), nullptr, clock);
    test::LogCapture log;
    std::atomic<int> calls{0};
    engine.start_stream([&](float*, std::size_t, const CallbackTimeInfo&, CallbackStatus) {
        ++calls;
        throw std::runtime_error("render went wrong");
    });
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        clock->advance(kBlock);
        for (int k = 0; k < 1000 && calls.load() <= i; ++k) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(calls.load(), 4);
    engine.stop_stream();
    EXPECT_TRUE(log.contains("Error in virtual audio callback: render went wrong"));
}

TEST(VirtualClock, StuckClockIsAbandonedAndNeverCallsAgain) {
    AudioEngine engine(480, 48000, std::string("null"));
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> old_calls{0};
    engine.start_stream([&](float*, std::size_t, const CallbackTimeInfo&, CallbackStatus) {
        ++old_calls;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return release; });
    });
    for (int i = 0; i < 1000 && old_calls.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(old_calls.load(), 1);

    const auto before = std::chrono::steady_clock::now();
    engine.stop_stream();  // waits at most about a second for the stuck thread
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

    Counter counter;
    engine.start_stream(counter.callback());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(counter.wait_for(10));
    EXPECT_EQ(old_calls.load(), 1);
    engine.stop_stream();
}

// Real time: the steady clock keeps the average rate, and a one-second stall in the callback is
// not made up for by a burst of blocks.
TEST(VirtualClock, RealTimePaceAndStall) {
    constexpr int kFrames = 2048;
    constexpr int kRate = 48000;
    const double period = static_cast<double>(kFrames) / kRate;  // 42.7 ms
    AudioEngine engine(kFrames, kRate, std::string("null"));
    std::mutex mutex;
    std::vector<double> times;
    std::atomic<bool> stall{false};
    const auto origin = std::chrono::steady_clock::now();
    engine.start_stream([&](float*, std::size_t, const CallbackTimeInfo&, CallbackStatus) {
        if (stall.exchange(false)) std::this_thread::sleep_for(1s);
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count());
    });
    std::this_thread::sleep_for(3s);
    std::size_t paced;
    {
        std::lock_guard lock(mutex);
        paced = times.size();
    }
    // 3 s / 42.7 ms = 70.3 blocks; late wake-ups on a busy machine only ever lose blocks.
    EXPECT_GE(paced, 60u);
    EXPECT_LE(paced, 73u);

    stall = true;
    std::this_thread::sleep_for(2s);
    engine.stop_stream();
    std::lock_guard lock(mutex);
    std::size_t stalled_at = 0;
    for (std::size_t i = paced; i < times.size(); ++i)
        if (times[i] - times[i - 1] > 0.9) stalled_at = i;
    ASSERT_NE(stalled_at, 0u) << "no stall seen";
    // A clock that caught up on the stall would deliver its ~23 missed blocks at once. Counting
    // the blocks of the half second after the stall (about 12 at the steady pace) tells that
    // apart from a busy machine's late wake-ups, which shorten one gap and lengthen another.
    const double window = 0.5;
    std::size_t after_stall = 0;
    for (std::size_t i = stalled_at; i < times.size(); ++i)
        if (times[i] <= times[stalled_at] + window) ++after_stall;
    const auto steady_pace = static_cast<std::size_t>(window / period) + 1;
    EXPECT_LE(after_stall, steady_pace + 2) << "a late clock must not burst: " << after_stall
                                            << " blocks in " << window << " s, steady pace " << steady_pace;
    EXPECT_GE(times.size() - stalled_at, 10u);  // and it keeps going
}

TEST(VirtualClock, ClockLoopDoesNotAllocateBetweenBlocks) {
    auto clock = std::make_shared<ManualClock>();
    AudioEngine engine(480, 48000, std::string("null"), nullptr, clock);
    std::vector<long> seen;
    seen.reserve(64);
    std::atomic<int> calls{0};
    engine.start_stream([&](float*, std::size_t, const CallbackTimeInfo&, CallbackStatus) {
        if (seen.size() < seen.capacity()) seen.push_back(thread_allocations);
        ++calls;
    });
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        clock->advance(i == 10 ? 1s : kBlock);  // a late clock too
        for (int k = 0; k < 2000 && calls.load() <= i; ++k) std::this_thread::sleep_for(1ms);
    }
    engine.stop_stream();
    ASSERT_GE(seen.size(), 20u);
    // After the first wait (which may set up the wait's own state), no block allocates.
    for (std::size_t i = 3; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[2]) << "block " << i;

    // The same on the monotonic clock.
    AudioEngine paced(480, 48000, std::string("null"));
    seen.clear();
    paced.start_stream([&](float*, std::size_t, const CallbackTimeInfo&, CallbackStatus) {
        if (seen.size() < seen.capacity()) seen.push_back(thread_allocations);
    });
    std::this_thread::sleep_for(400ms);
    paced.stop_stream();
    ASSERT_GE(seen.size(), 10u);
    for (std::size_t i = 3; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[2]) << "steady block " << i;
}
