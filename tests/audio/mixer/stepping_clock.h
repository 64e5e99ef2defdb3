// A manual clock for tests that step background threads one wait at a time: step() moves time on
// and returns once every woken thread has gone back to sleep on a later deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/engine/engine_clock.h"

namespace zentavo::test {

class SteppingClock final : public audio::Clock {
public:
    time_point now() const override { return inner_.now(); }
    bool wait_until(time_point deadline, std::stop_token stop) override {
        if (deadline > inner_.now()) waits_.fetch_add(1);
        return inner_.wait_until(deadline, stop);
    }
    /// Waits until `count` threads sleep (time does not move).
    bool settle(std::size_t count = 1) { return inner_.wait_for_sleepers(count); }
    /// Moves time by `step`; then waits until `sleepers` threads have started new waits.
    bool step(duration step, std::size_t sleepers = 1) {
        if (!inner_.wait_for_sleepers(sleepers)) return false;
        const auto before = waits_.load();
        inner_.advance(step);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waits_.load() < before + sleepers) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return inner_.wait_for_sleepers(sleepers);
    }

private:
    audio::ManualClock inner_;
    std::atomic<std::uint64_t> waits_{0};
};

}  // namespace zentavo::test
