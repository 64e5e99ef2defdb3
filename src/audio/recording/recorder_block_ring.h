// A single-producer, single-consumer ring of interleaved stereo blocks that keeps block boundaries:
// each block is stored as one header word (its frame count) followed by its samples.
// Threads: push() from one producer (the audio thread: no allocation, no lock, no waiting);
// pop() from one consumer at a time (callers serialise consumers with a lock of their own).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zentavo::audio {

class RecorderBlockRing {
public:
    /// Room for at least `min_samples` samples plus headers (rounded up to a power of two).
    explicit RecorderBlockRing(std::size_t min_samples)
        : capacity_(std::bit_ceil(min_samples < 1024 ? std::size_t{1024} : min_samples)),
          mask_(capacity_ - 1),
          data_(new float[capacity_]()) {}  // zero-filled, so no page is first touched on the audio thread

    std::size_t capacity() const noexcept { return capacity_; }

    /// Copies a block of `frames` × 2 samples in; false (nothing stored) when it does not fit.
    bool push(const float* samples, std::uint32_t frames) noexcept {
        const std::size_t count = static_cast<std::size_t>(frames) * 2;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (capacity_ - (head - tail) < count + 1) return false;
        float header;
        std::memcpy(&header, &frames, sizeof header);
        data_[head & mask_] = header;
        copy_in(head + 1, samples, count);
        head_.store(head + 1 + count, std::memory_order_release);
        return true;
    }

    /// Takes the oldest block out into `out` (room for max_frames × 2 samples). Returns its frame
    /// count, or 0 when the ring is empty.
    std::uint32_t pop(float* out, std::size_t max_frames) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (head == tail) return 0;
        std::uint32_t frames;
        const float header = data_[tail & mask_];
        std::memcpy(&frames, &header, sizeof frames);
        const std::size_t count = static_cast<std::size_t>(frames) * 2;
        const std::size_t copied = frames <= max_frames ? count : max_frames * 2;
        copy_out(tail + 1, out, copied);
        tail_.store(tail + 1 + count, std::memory_order_release);
        return static_cast<std::uint32_t>(copied / 2);
    }

    bool empty() const noexcept {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    void copy_in(std::size_t position, const float* samples, std::size_t count) noexcept {
        const std::size_t start = position & mask_;
        const std::size_t first = count < capacity_ - start ? count : capacity_ - start;
        std::memcpy(data_.get() + start, samples, first * sizeof(float));
        if (first < count) std::memcpy(data_.get(), samples + first, (count - first) * sizeof(float));
    }
    void copy_out(std::size_t position, float* out, std::size_t count) const noexcept {
        const std::size_t start = position & mask_;
        const std::size_t first = count < capacity_ - start ? count : capacity_ - start;
        std::memcpy(out, data_.get() + start, first * sizeof(float));
        if (first < count) std::memcpy(out + first, data_.get(), (count - first) * sizeof(float));
    }

    const std::size_t capacity_;
    const std::size_t mask_;
    std::unique_ptr<float[]> data_;
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
};

}  // namespace zentavo::audio
