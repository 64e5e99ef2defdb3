#include "audio/sources/live_frame_fifo.h"

#include <algorithm>
#include <cstring>

namespace zentavo::audio {

namespace {
std::size_t at_least_one(std::size_t value) { return value == 0 ? 1 : value; }
}  // namespace

LiveFrameFifo::LiveFrameFifo(std::size_t bound_frames, std::size_t max_chunk_frames, TrimRule rule)
    : bound_frames_(bound_frames),
      max_chunk_frames_(at_least_one(max_chunk_frames)),
      rule_(rule),
      // Before a push the FIFO holds at most max(bound, one chunk); the push adds one more chunk.
      capacity_frames_(std::max(bound_frames_, max_chunk_frames_) + max_chunk_frames_),
      samples_(capacity_frames_ * 2, 0.0f),
      chunk_lengths_(capacity_frames_ / max_chunk_frames_ * 2 + 16, 0) {}

void LiveFrameFifo::push(const float* interleaved, std::size_t frames) noexcept {
    if (interleaved == nullptr || frames == 0) return;
    std::lock_guard lock(mutex_);
    while (frames > 0) {
        const std::size_t piece = std::min(frames, max_chunk_frames_);
        push_chunk_locked(interleaved, piece);
        interleaved += piece * 2;
        frames -= piece;
    }
}

void LiveFrameFifo::push_chunk_locked(const float* interleaved, std::size_t frames) noexcept {
    // Never overrun the storage, whatever the chunk sizes were (a guard; the bound below is tighter).
    while (frame_count_ + frames > capacity_frames_ && chunk_count_ > 0) {
        drop_front_locked(chunk_lengths_[chunk_head_]);
        chunk_head_ = (chunk_head_ + 1) % chunk_lengths_.size();
        --chunk_count_;
    }
    // Copy into the ring (at most two pieces around its end).
    std::size_t tail = (head_frame_ + frame_count_) % capacity_frames_;
    std::size_t left = frames;
    const float* from = interleaved;
    while (left > 0) {
        const std::size_t run = std::min(left, capacity_frames_ - tail);
        std::memcpy(samples_.data() + tail * 2, from, run * 2 * sizeof(float));
        from += run * 2;
        left -= run;
        tail = (tail + run) % capacity_frames_;
    }
    frame_count_ += frames;

    // Record the chunk; with the chunk table full, the newest chunk absorbs it.
    if (chunk_count_ < chunk_lengths_.size()) {
        chunk_lengths_[(chunk_head_ + chunk_count_) % chunk_lengths_.size()] = frames;
        ++chunk_count_;
    } else {
        chunk_lengths_[(chunk_head_ + chunk_count_ - 1) % chunk_lengths_.size()] += frames;
    }

    const std::size_t keep_chunks = rule_ == TrimRule::KeepNewestChunk ? 1 : 0;
    while (frame_count_ > bound_frames_ && chunk_count_ > keep_chunks) {
        drop_front_locked(chunk_lengths_[chunk_head_]);
        chunk_head_ = (chunk_head_ + 1) % chunk_lengths_.size();
        --chunk_count_;
    }
}

void LiveFrameFifo::drop_front_locked(std::size_t frames) noexcept {
    frames = std::min(frames, frame_count_);
    head_frame_ = (head_frame_ + frames) % capacity_frames_;
    frame_count_ -= frames;
    if (frame_count_ == 0) head_frame_ = 0;
}

std::size_t LiveFrameFifo::pop(float* out, std::size_t frames, std::size_t prefill_frames) noexcept {
    if (out == nullptr || frames == 0) return 0;
    std::lock_guard lock(mutex_);
    if (!prefill_done_) {
        if (frame_count_ < prefill_frames) return 0;
        prefill_done_ = true;
    }
    std::size_t copied = 0;
    while (copied < frames && chunk_count_ > 0) {
        std::size_t& front = chunk_lengths_[chunk_head_];
        const std::size_t take = std::min(front, frames - copied);
        std::size_t left = take;
        while (left > 0) {
            const std::size_t run = std::min(left, capacity_frames_ - head_frame_);
            std::memcpy(out + copied * 2, samples_.data() + head_frame_ * 2, run * 2 * sizeof(float));
            copied += run;
            left -= run;
            head_frame_ = (head_frame_ + run) % capacity_frames_;
        }
        frame_count_ -= take;
        front -= take;
        if (front == 0) {
            chunk_head_ = (chunk_head_ + 1) % chunk_lengths_.size();
            --chunk_count_;
        }
    }
    if (frame_count_ == 0) head_frame_ = 0;
    return copied;
}

void LiveFrameFifo::clear() noexcept {
    std::lock_guard lock(mutex_);
    head_frame_ = 0;
    frame_count_ = 0;
    chunk_head_ = 0;
    chunk_count_ = 0;
    prefill_done_ = false;
}

std::size_t LiveFrameFifo::frames() const noexcept {
    std::lock_guard lock(mutex_);
    return frame_count_;
}

std::size_t LiveFrameFifo::chunks() const noexcept {
    std::lock_guard lock(mutex_);
    return chunk_count_;
}

}  // namespace zentavo::audio
