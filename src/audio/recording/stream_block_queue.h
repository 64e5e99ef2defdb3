// The live streamer's bounded block queue: preallocated slots, and when it is full the oldest
// block makes room for the new one.
// Threads: push() from the thread that drives the master bus (no allocation; it only try-locks a
// mutex that the reader holds for a pointer swap, and drops the block if it cannot get it);
// pop(), clear() and set_capacity() from the streamer's own threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zentavo::audio {

class StreamBlockQueue {
public:
    StreamBlockQueue(std::size_t capacity, std::size_t slot_frames) : slot_frames_(slot_frames) {
        resize_slots(capacity);
    }

    /// A buffer that pop() can swap with a slot (the same size as every slot).
    std::vector<float> make_buffer() const { return std::vector<float>(slot_frames_ * 2); }

    /// Copies a block (at most slot_frames frames) in. Returns the frames dropped to make room
    /// (the oldest block's), or the block's own frames when it could not be queued at all.
    std::size_t push(const float* samples, std::size_t frames) noexcept {
        frames = std::min(frames, slot_frames_);
        std::unique_lock lock(mutex_, std::try_to_lock);
        for (int spin = 0; !lock.owns_lock() && spin < 200; ++spin) {
            std::this_thread::yield();
            lock.try_lock();
        }
        if (!lock.owns_lock() || slots_.empty()) return frames;
        std::size_t dropped = 0;
        if (count_ == slots_.size()) {
            dropped = slots_[head_].frames;
            head_ = (head_ + 1) % slots_.size();
            --count_;
        }
        Slot& slot = slots_[(head_ + count_) % slots_.size()];
        std::memcpy(slot.samples.data(), samples, frames * 2 * sizeof(float));
        slot.frames = frames;
        ++count_;
        return dropped;
    }

    /// Takes the oldest block: swaps its buffer with `buffer` (from make_buffer()) and returns its
    /// frame count, or 0 when the queue is empty.
    std::size_t pop(std::vector<float>& buffer) {
        std::lock_guard lock(mutex_);
        if (count_ == 0 || buffer.size() != slot_frames_ * 2) return 0;
        Slot& slot = slots_[head_];
        std::swap(slot.samples, buffer);
        const std::size_t frames = slot.frames;
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return frames;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        head_ = 0;
        count_ = 0;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

    std::size_t capacity() const {
        std::lock_guard lock(mutex_);
        return slots_.size();
    }

    /// Changes the number of slots, keeping the newest blocks, oldest first.
    void set_capacity(std::size_t capacity) {
        capacity = std::max<std::size_t>(capacity, 1);
        std::vector<Slot> fresh(capacity);
        for (auto& slot : fresh) slot.samples.resize(slot_frames_ * 2);
        std::lock_guard lock(mutex_);
        if (capacity == slots_.size()) return;
        const std::size_t keep = std::min(count_, capacity);
        for (std::size_t i = 0; i < keep; ++i) {
            Slot& old = slots_[(head_ + count_ - keep + i) % slots_.size()];
            std::swap(fresh[i].samples, old.samples);
            fresh[i].frames = old.frames;
        }
        slots_.swap(fresh);
        head_ = 0;
        count_ = keep;
    }

private:
    struct Slot {
        std::vector<float> samples;
        std::size_t frames = 0;
    };

    void resize_slots(std::size_t capacity) {
        slots_.assign(std::max<std::size_t>(capacity, 1), Slot{});
        for (auto& slot : slots_) slot.samples.resize(slot_frames_ * 2);
    }

    const std::size_t slot_frames_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace zentavo::audio
