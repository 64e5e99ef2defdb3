// Wakes one waiting thread: notify() from any thread, real-time ones included (no lock, no
// allocation; at most one semaphore post per wait), wait_for() from the one waiting thread.
#pragma once

#include <atomic>
#include <chrono>
#include <semaphore>

namespace zentavo::audio::rt {

class WakeSignal {
public:
    void notify() noexcept {
        if (!pending_.exchange(true, std::memory_order_acq_rel)) semaphore_.release();
    }

    /// Sleeps until notified or until the time has passed; true when notified.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        const bool woken = semaphore_.try_acquire_for(timeout);
        pending_.exchange(false, std::memory_order_acq_rel);
        return woken;
    }

    template <typename Clock, typename Duration>
    bool wait_until(std::chrono::time_point<Clock, Duration> deadline) {
        const bool woken = semaphore_.try_acquire_until(deadline);
        pending_.exchange(false, std::memory_order_acq_rel);
        return woken;
    }

private:
    std::atomic<bool> pending_{false};
    std::counting_semaphore<1024> semaphore_{0};
};

}  // namespace zentavo::audio::rt
