// Wakes one waiting thread: notify() from any thread, real-time ones included (no lock, no
// allocation, no blocking: at most one semaphore post per wait), wait_for()/wait_until() from the
// one waiting thread, which sleeps in the kernel until notified or until the time has passed.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace zentavo::rt {

class WakeSignal {
public:
    WakeSignal() noexcept { sem_init(&semaphore_, 0, 0); }
    ~WakeSignal() { sem_destroy(&semaphore_); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void notify() noexcept {
        if (!pending_.exchange(true, std::memory_order_acq_rel)) sem_post(&semaphore_);
    }

    /// True when notified, false when the time has passed.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        return wait_until(std::chrono::steady_clock::now() + timeout);
    }

    template <typename Duration>
    bool wait_until(std::chrono::time_point<std::chrono::steady_clock, Duration> deadline) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        timespec when{};
        when.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.tv_nsec = static_cast<long>(ns % 1000000000);
        int result;
        do {
            result = sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &when);
        } while (result != 0 && errno == EINTR);
        pending_.exchange(false, std::memory_order_acq_rel);
        return result == 0;
    }

private:
    std::atomic<bool> pending_{false};
    sem_t semaphore_;
};

}  // namespace zentavo::rt
