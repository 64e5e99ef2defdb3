#include "audio/mixer/control_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "rt/wake_signal.h"
#include "support/eventually.h"

using zentavo::audio::ControlThread;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

TEST(ControlThread, StopEndsABodyThatHonoursItAndReleasesWhatTheBodyHeld) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    zentavo::rt::WakeSignal wake;
    auto thread = ControlThread::launch([held = std::move(held), &wake](std::stop_token stop) {
        while (!stop.stop_requested()) wake.wait_for(10s);
    });
    EXPECT_TRUE(thread->running());
    const auto start = Steady::now();
    EXPECT_TRUE(thread->stop(false, &wake));  // woken, not left to its 10 s wait
    EXPECT_LT(Steady::now() - start, 5s);
    EXPECT_FALSE(thread->running());
    // The body's captures (a render thread's snapshot readers) are gone once the stop returns.
    EXPECT_TRUE(watch.expired());
}

TEST(ControlThread, ABodyThatOverrunsIsGivenUpAfterOneSecondAndJoinedByTheFinalStop) {
    std::atomic<bool> release{false};
    auto thread = ControlThread::launch([&](std::stop_token) {
        while (!release.load()) std::this_thread::sleep_for(5ms);
    });
    const auto start = Steady::now();
    EXPECT_FALSE(thread->stop(false));
    const auto waited = Steady::now() - start;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(thread->running());

    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        release = true;
    });
    EXPECT_TRUE(thread->stop(true));  // waits for the body however long it takes
    EXPECT_FALSE(thread->running());
    releaser.join();
}

TEST(ControlThread, AThreadWhoseOwnerLetGoEndsOnItsOwn) {
    std::weak_ptr<ControlThread> watch;
    {
        auto thread = ControlThread::launch([](std::stop_token) { std::this_thread::sleep_for(50ms); });
        watch = thread;
    }
    // The thread holds the last reference and lets itself go when the body returns.
    EXPECT_TRUE(zentavo::test::eventually([&] { return watch.expired(); }, 5s, 5ms));
}

}  // namespace
