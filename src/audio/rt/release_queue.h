// Hands objects the audio thread lets go of (decoded audio, live sources, old snapshots) to a
// non-real-time thread, so that the last reference, and with it the free, never happens on the
// audio thread.
// Threads: release() from any number of threads, real-time ones included (lock-free, no
// allocation; a full queue refuses). drain() from one non-real-time thread at a time.
// ReleaseThread drains a queue every period on a background thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace zentavo::audio::rt {

class ReleaseQueue {
public:
    /// capacity is rounded up to a power of two.
    explicit ReleaseQueue(std::size_t capacity = 256) : slots_(round_up(capacity)), mask_(slots_.size() - 1) {
        for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    ~ReleaseQueue() { drain(); }
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;

    /// Moves the reference into the queue. On success `object` is empty; when the queue is full it
    /// returns false and `object` is left as it was (the caller keeps it and tries again later).
    template <typename T>
    bool release(std::shared_ptr<T>& object) noexcept {
        if (!object) return true;
        std::size_t position = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position & mask_];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    // Converting to shared_ptr<const void> moves the control block; no allocation.
                    slot.object = std::shared_ptr<const void>(std::move(object));
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                refused_.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    template <typename T>
    bool release(std::shared_ptr<T>&& object) noexcept {
        std::shared_ptr<T> local(std::move(object));
        if (release(local)) return true;
        object = std::move(local);
        return false;
    }

    /// Drops every queued reference (here, on the calling thread). Returns how many.
    std::size_t drain() noexcept {
        std::lock_guard lock(drain_mutex_);
        std::size_t count = 0;
        for (;;) {
            Slot& slot = slots_[head_ & mask_];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            if (static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(head_ + 1) < 0) break;
            std::shared_ptr<const void> object = std::move(slot.object);
            slot.sequence.store(head_ + slots_.size(), std::memory_order_release);
            ++head_;
            object.reset();
            ++count;
        }
        return count;
    }

    std::size_t capacity() const noexcept { return slots_.size(); }
    /// How often release() found the queue full.
    std::size_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        std::shared_ptr<const void> object;
    };

    static std::size_t round_up(std::size_t n) {
        std::size_t size = 2;
        while (size < n) size <<= 1;
        return size;
    }

    std::vector<Slot> slots_;
    const std::size_t mask_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;  // guarded by drain_mutex_
    std::mutex drain_mutex_;
    std::atomic<std::size_t> refused_{0};
};

/// Drains a ReleaseQueue every `period` on its own thread (and once more when it stops).
class ReleaseThread {
public:
    explicit ReleaseThread(std::shared_ptr<ReleaseQueue> queue,
                           std::chrono::milliseconds period = std::chrono::milliseconds(50))
        : queue_(std::move(queue)), period_(period) {
        thread_ = std::jthread([queue = queue_, period = period_, this](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            while (!stop.stop_requested()) {
                lock.unlock();
                queue->drain();
                lock.lock();
                wake_.wait_for(lock, stop, period, [this] { return kick_; });
                kick_ = false;
            }
            lock.unlock();
            queue->drain();
        });
    }
    ~ReleaseThread() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    ReleaseThread(const ReleaseThread&) = delete;
    ReleaseThread& operator=(const ReleaseThread&) = delete;

    ReleaseQueue& queue() noexcept { return *queue_; }
    /// Asks for a drain now (non-real-time threads).
    void kick() {
        {
            std::lock_guard lock(mutex_);
            kick_ = true;
        }
        wake_.notify_one();
    }

private:
    std::shared_ptr<ReleaseQueue> queue_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool kick_ = false;
    std::jthread thread_;
};

}  // namespace zentavo::audio::rt
