// Single-producer, single-consumer rings for the audio layer: SpscRing<T> for single items or
// runs of samples, SpscBlockRing for whole blocks of floats in preallocated slots.
// Threads: exactly one producer thread and one consumer thread; the audio thread may be either
// side. Every call except construction is wait-free, never allocates and never blocks.
// A ring that loses its oldest items when full lets its producer take the consumer side for a
// moment through a RingTurn; the two never hold the side at once and neither waits for the other.
// A ring's storage is never read before it is written, so it is not cleared at construction; it
// is only made resident (rt::prefault_for_writing), so that neither side takes a page fault on it.
// A block ring that may never be used (the live stream's, until a stream starts) can be made
// resident later, by its owner, before its producer first writes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "rt/prefault.h"

namespace zentavo::rt {

inline constexpr std::size_t kCacheLine = 64;

/// One side of a ring (usually the consumer's) that more than one thread may take, one at a time.
/// try_take() never waits: it fails while another thread holds the side. Taking and giving back
/// order the holders' accesses, so the ring's single-thread rule holds for whoever has the turn.
class RingTurn {
public:
    bool try_take() noexcept {
        bool expected = false;
        return held_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void give_back() noexcept { held_.store(false, std::memory_order_release); }

    /// Holds the turn for a scope when it could be taken (test with operator bool).
    class Hold {
    public:
        explicit Hold(RingTurn& turn) noexcept : turn_(turn), held_(turn.try_take()) {}
        ~Hold() {
            if (held_) turn_.give_back();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        explicit operator bool() const noexcept { return held_; }

    private:
        RingTurn& turn_;
        const bool held_;
    };

private:
    std::atomic<bool> held_{false};
};

/// A bounded ring of trivially copyable items. Capacity is fixed at construction.
template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "SpscRing holds trivially copyable items");

public:
    explicit SpscRing(std::size_t capacity)
        : storage_(std::make_unique_for_overwrite<T[]>(capacity + 1)), size_(capacity + 1) {
        prefault_for_writing(storage_.get(), size_ * sizeof(T));
    }

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return size_ - 1; }

    /// Producer: appends one item; false when the ring is full.
    bool try_push(const T& item) noexcept { return write(&item, 1) == 1; }

    /// Consumer: removes one item; false when the ring is empty.
    bool try_pop(T& item) noexcept { return read(&item, 1) == 1; }

    /// Producer: appends up to count items; returns how many were taken.
    std::size_t write(const T* items, std::size_t count) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t free_items = (head + size_ - tail - 1) % size_;
        const std::size_t n = std::min(count, free_items);
        const std::size_t first = std::min(n, size_ - tail);
        copy(storage_.get() + tail, items, first);
        copy(storage_.get(), items + first, n - first);
        tail_.store((tail + n) % size_, std::memory_order_release);
        return n;
    }

    /// Producer: appends all count items or none.
    bool write_all(const T* items, std::size_t count) noexcept {
        if (write_available() < count) return false;
        return write(items, count) == count;
    }

    /// Consumer: removes up to count items into out; returns how many were read.
    std::size_t read(T* out, std::size_t count) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t used = (tail + size_ - head) % size_;
        const std::size_t n = std::min(count, used);
        const std::size_t first = std::min(n, size_ - head);
        copy(out, storage_.get() + head, first);
        copy(out + first, storage_.get(), n - first);
        head_.store((head + n) % size_, std::memory_order_release);
        return n;
    }

    /// Consumer: discards up to count items; returns how many were dropped.
    std::size_t skip(std::size_t count) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, (tail + size_ - head) % size_);
        head_.store((head + n) % size_, std::memory_order_release);
        return n;
    }

    /// Items ready for the consumer (exact on the consumer's side, a lower bound elsewhere).
    std::size_t read_available() const noexcept {
        return (tail_.load(std::memory_order_acquire) + size_ - head_.load(std::memory_order_acquire)) % size_;
    }
    /// Free room for the producer (exact on the producer's side, a lower bound elsewhere).
    std::size_t write_available() const noexcept { return capacity() - read_available(); }

private:
    static void copy(T* to, const T* from, std::size_t n) noexcept {
        if (n != 0) std::memcpy(to, from, n * sizeof(T));
    }

    std::unique_ptr<T[]> storage_;
    const std::size_t size_;
    alignas(kCacheLine) std::atomic<std::size_t> head_{0};  // next slot to read
    alignas(kCacheLine) std::atomic<std::size_t> tail_{0};  // next slot to write
};

/// A bounded ring of blocks of floats (for example interleaved stereo audio). Every slot holds up
/// to block_floats values and the number actually written; slots are allocated once.
class SpscBlockRing {
public:
    /// With resident false the storage is only reserved; make_resident() must then run before
    /// the producer's first try_push.
    SpscBlockRing(std::size_t block_floats, std::size_t capacity_blocks, bool resident = true)
        : block_floats_(block_floats),
          slots_(capacity_blocks + 1),
          data_(std::make_unique_for_overwrite<float[]>((capacity_blocks + 1) * block_floats)),
          lengths_(capacity_blocks + 1, 0) {
        if (resident) make_resident();
    }

    /// Makes the storage resident. Not on the audio thread, and not while the producer writes; a
    /// second call costs little (the pages are there already).
    void make_resident() noexcept { prefault_for_writing(data_.get(), slots_ * block_floats_ * sizeof(float)); }

    SpscBlockRing(const SpscBlockRing&) = delete;
    SpscBlockRing& operator=(const SpscBlockRing&) = delete;

    std::size_t block_floats() const noexcept { return block_floats_; }
    std::size_t capacity() const noexcept { return slots_ - 1; }

    /// Producer: copies count floats (at most block_floats) in as one block; false when full
    /// (the block is then counted in dropped()).
    bool try_push(const float* block, std::size_t count) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % slots_;
        if (next == head_.load(std::memory_order_acquire)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const std::size_t n = std::min(count, block_floats_);
        if (n != 0) std::memcpy(data_.get() + tail * block_floats_, block, n * sizeof(float));
        lengths_[tail] = n;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    /// Consumer: copies the oldest block into out (room for max_floats) and removes it.
    /// Returns the block's length, or -1 when the ring is empty. A block longer than max_floats
    /// is cut to max_floats.
    long try_pop(float* out, std::size_t max_floats) noexcept {
        const float* block = nullptr;
        std::size_t length = 0;
        if (!front(block, length)) return -1;
        const std::size_t n = std::min(length, max_floats);
        if (n != 0) std::memcpy(out, block, n * sizeof(float));
        pop();
        return static_cast<long>(n);
    }

    /// Consumer: the oldest block in place, without removing it; false when empty.
    bool front(const float*& block, std::size_t& length) const noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        block = data_.get() + head * block_floats_;
        length = lengths_[head];
        return true;
    }

    /// Consumer: removes the oldest block (after front()).
    void pop() noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return;
        head_.store((head + 1) % slots_, std::memory_order_release);
    }

    std::size_t size() const noexcept {
        return (tail_.load(std::memory_order_acquire) + slots_ - head_.load(std::memory_order_acquire)) % slots_;
    }
    bool empty() const noexcept { return size() == 0; }

    /// Blocks refused because the ring was full.
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t block_floats_;
    const std::size_t slots_;
    std::unique_ptr<float[]> data_;
    std::vector<std::size_t> lengths_;
    alignas(kCacheLine) std::atomic<std::size_t> head_{0};
    alignas(kCacheLine) std::atomic<std::size_t> tail_{0};
    alignas(kCacheLine) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace zentavo::rt
