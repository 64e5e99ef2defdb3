// Two small real-time helpers of the mixer: a bounded lock-free event queue that render threads
// post to (hooks then run on the mixer's event thread), and a release list that keeps every
// object the renderer may still be reading until the renderer has let go of it.
// Threads: EventQueue::try_push from any render thread (never blocks, never allocates),
// try_pop from the one event thread. ReleaseList from non-real-time threads only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zentavo::audio {

/// A shared pointer that one thread may replace while render threads copy it. A tiny spin lock
/// (acquire on entry, release on exit) guards only the pointer copy or swap, never a destructor:
/// a replaced value leaves the lock before it can be freed. Copying never allocates.
template <typename T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load(std::memory_order = std::memory_order_seq_cst) const noexcept {
        Guard guard(lock_);
        return value_;
    }
    /// Replaces the value; the old one is destroyed by the caller's thread after the lock.
    void store(std::shared_ptr<T> value, std::memory_order = std::memory_order_seq_cst) noexcept {
        exchange(std::move(value));
    }
    std::shared_ptr<T> exchange(std::shared_ptr<T> value, std::memory_order = std::memory_order_seq_cst) noexcept {
        {
            Guard guard(lock_);
            value_.swap(value);
        }
        return value;
    }

private:
    struct Guard {
        explicit Guard(std::atomic_flag& flag) noexcept : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { flag_.clear(std::memory_order_release); }
        std::atomic_flag& flag_;
    };
    mutable std::atomic_flag lock_;
    std::shared_ptr<T> value_;
};

/// What the renderer asks the event thread to do.
struct MixerEvent {
    enum class Kind : std::uint8_t { PlaybackEnd, DeckStateChange, ActiveDeckChange, AutoSwitchAnnounce };
    Kind kind = Kind::PlaybackEnd;
    int deck_id = 0;
    int a = 0;  // old state or old position
    int b = 0;  // new state or new position
};

/// Bounded multi-producer, single-consumer queue of trivially copyable items (a sequence number
/// per slot). A full queue refuses the item.
template <typename T, std::size_t Capacity>
class EventQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    EventQueue() {
        for (std::size_t i = 0; i < Capacity; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool try_push(const T& item) noexcept {
        std::size_t position = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position & (Capacity - 1)];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.item = item;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // full
            } else {
                position = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    bool try_pop(T& item) noexcept {
        Slot& slot = slots_[head_ & (Capacity - 1)];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(head_ + 1) < 0) return false;
        item = slot.item;
        slot.sequence.store(head_ + Capacity, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T item{};
    };
    std::array<Slot, Capacity> slots_{};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;  // consumer only
};

/// Objects handed over by the control side once the renderer can no longer find them. Each is
/// freed by collect() on a non-real-time thread as soon as this list holds its last reference,
/// so a render thread that still had a copy never drops the last one itself.
class ReleaseList {
public:
    void retire(std::shared_ptr<const void> object) {
        if (!object) return;
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(object));
    }

    /// Frees what nobody else holds; returns how many objects are still waiting.
    std::size_t collect() {
        std::vector<std::shared_ptr<const void>> freed;
        std::size_t waiting = 0;
        {
            std::lock_guard lock(mutex_);
            auto keep = pending_.begin();
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->use_count() == 1) {
                    freed.push_back(std::move(*it));
                } else {
                    *keep++ = std::move(*it);
                }
            }
            pending_.erase(keep, pending_.end());
            waiting = pending_.size();
        }
        // Destructors (which may join a source's thread) run outside the lock.
        freed.clear();
        return waiting;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const void>> pending_;
};

}  // namespace zentavo::audio
