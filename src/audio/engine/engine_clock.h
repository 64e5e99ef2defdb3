// The clock everything in the audio engine waits on: SteadyClock (the monotonic clock) in the
// program, ManualClock in tests, where time moves only when the test advances it.
// Threads: any; wait_until() blocks the calling thread until the time or a stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

namespace zentavo::audio {

class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    /// Waits until now() >= deadline. Returns false (at once) when stop is requested.
    virtual bool wait_until(time_point deadline, std::stop_token stop) = 0;
};

class SteadyClock final : public Clock {
public:
    time_point now() const override;
    bool wait_until(time_point deadline, std::stop_token stop) override;
};

/// The process-wide monotonic clock.
std::shared_ptr<Clock> steady_clock();

/// Time that moves only on advance(). Threads waiting on it are counted, so a test can wait until
/// every worker has gone to sleep before it moves time on.
class ManualClock final : public Clock {
public:
    time_point now() const override;
    bool wait_until(time_point deadline, std::stop_token stop) override;

    /// Moves time forward and wakes the waiters whose deadline has come.
    void advance(duration step);
    /// Threads now sleeping on a deadline still ahead.
    std::size_t sleepers() const;
    /// Waits (in real time, at most timeout) until at least `count` threads sleep on a deadline
    /// still ahead. False on time-out.
    bool wait_for_sleepers(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    struct Waiter {
        time_point deadline;
        Waiter* next = nullptr;
    };
    std::size_t sleepers_ahead_locked() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    time_point now_{};
    Waiter* waiters_ = nullptr;  // the threads in wait_until, each on its own stack
};

}  // namespace zentavo::audio
