// A bounded queue of trivially copyable items for many producers and one consumer (a sequence
// number per slot), for events that render threads hand to a non-real-time thread.
// Threads: try_push from any thread, real-time ones included (lock-free, never allocates, a full
// queue refuses); try_pop from one consumer thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zentavo::rt {

template <typename T, std::size_t Capacity>
class BoundedMpscQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "BoundedMpscQueue holds trivially copyable items");

public:
    BoundedMpscQueue() {
        for (std::size_t i = 0; i < Capacity; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    BoundedMpscQueue(const BoundedMpscQueue&) = delete;
    BoundedMpscQueue& operator=(const BoundedMpscQueue&) = delete;

    /// False when the queue is full.
    bool try_push(const T& item) noexcept {
        std::size_t position = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position & (Capacity - 1)];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
            if (diff == 0) {
                // Another producer may take the slot first; then the next one is tried.
                if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.item = item;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                position = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    /// False when the queue is empty.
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

}  // namespace zentavo::rt
