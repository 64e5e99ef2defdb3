#include "audio/engine/engine_clock.h"

#include <thread>

namespace zentavo::audio {

Clock::time_point SteadyClock::now() const {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

bool SteadyClock::wait_until(time_point deadline, std::stop_token stop) {
    // One wait object per thread, made on its first wait, so a paced loop does not allocate.
    thread_local std::mutex mutex;
    thread_local std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Wakes on the stop request (stop_callback inside wait_until) or at the deadline.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

std::shared_ptr<Clock> steady_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::wait_until(time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) return false;
    if (now_ >= deadline) return true;
    // The waiter lives on this thread's stack while it sleeps (no allocation on an audio thread).
    Waiter self{deadline, waiters_};
    waiters_ = &self;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    for (Waiter** link = &waiters_; *link != nullptr; link = &(*link)->next) {
        if (*link == &self) {
            *link = self.next;
            break;
        }
    }
    changed_.notify_all();
    return !stop.stop_requested();
}

void ManualClock::advance(duration step) {
    {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    changed_.notify_all();
}

std::size_t ManualClock::sleepers_ahead_locked() const {
    // Only threads whose deadline is still ahead: one whose time has come is about to run.
    std::size_t count = 0;
    for (const Waiter* w = waiters_; w != nullptr; w = w->next) count += w->deadline > now_ ? 1 : 0;
    return count;
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_ahead_locked();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ahead_locked() >= count; });
}

}  // namespace zentavo::audio
