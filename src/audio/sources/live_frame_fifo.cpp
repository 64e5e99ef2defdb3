#include "audio/sources/live_frame_fifo.h"

#include <algorithm>

namespace zentavo::audio {

namespace {

std::size_t at_least_one(std::size_t value) { return value == 0 ? 1 : value; }

/// Room for what the FIFO holds after trimming (at most the bound or one chunk), the chunk being
/// pushed, and a margin of frames the consumer has not skipped yet (it skips on its next take).
std::size_t ring_frames(std::size_t bound, std::size_t chunk) {
    const std::size_t held = std::max(bound, chunk);
    return held + chunk + std::max(held / 2, 4 * chunk);
}

}  // namespace

LiveFrameFifo::LiveFrameFifo(std::size_t bound_frames, std::size_t max_chunk_frames, TrimRule rule)
    : bound_frames_(bound_frames),
      max_chunk_frames_(at_least_one(max_chunk_frames)),
      rule_(rule),
      capacity_frames_(ring_frames(bound_frames_, max_chunk_frames_)),
      samples_(capacity_frames_ * 2),
      chunk_starts_(capacity_frames_ / max_chunk_frames_ * 2 + 16) {}

std::uint64_t LiveFrameFifo::logical_head() const noexcept {
    return std::max(read_pos_.load(std::memory_order_acquire), trim_pos_.load(std::memory_order_acquire));
}

void LiveFrameFifo::raise_trim(std::uint64_t position) noexcept {
    std::uint64_t current = trim_pos_.load(std::memory_order_relaxed);
    while (current < position &&
           !trim_pos_.compare_exchange_weak(current, position, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void LiveFrameFifo::skip_to_trim() noexcept {
    const std::uint64_t trim = trim_pos_.load(std::memory_order_acquire);
    const std::uint64_t head = read_pos_.load(std::memory_order_relaxed);
    if (trim <= head) return;
    // Every frame before the trim position is in the ring: it was written before the trim was raised.
    const std::size_t skipped = samples_.skip(static_cast<std::size_t>(trim - head) * 2) / 2;
    dropped_frames_.fetch_add(skipped, std::memory_order_relaxed);
    read_pos_.store(head + skipped, std::memory_order_release);
}

void LiveFrameFifo::push(const float* interleaved, std::size_t frames) noexcept {
    if (interleaved == nullptr || frames == 0) return;
    rt::RingTurn::Hold producer(producer_turn_);
    if (!producer) {
        refused_frames_.fetch_add(frames, std::memory_order_relaxed);
        dropped_frames_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    while (frames > 0) {
        const std::size_t piece = std::min(frames, max_chunk_frames_);
        push_chunk(interleaved, piece);
        interleaved += piece * 2;
        frames -= piece;
    }
}

void LiveFrameFifo::push_chunk(const float* interleaved, std::size_t frames) noexcept {
    const std::uint64_t start = write_pos_.load(std::memory_order_relaxed);
    if (samples_.write_available() < frames * 2) {
        // The consumer has left the dropped frames in the ring: skip them on its behalf.
        if (rt::RingTurn::Hold consumer{consumer_turn_}) skip_to_trim();
    }
    if (!samples_.write_all(interleaved, frames * 2)) {
        refused_frames_.fetch_add(frames, std::memory_order_relaxed);
        dropped_frames_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t end = start + frames;

    // Record the chunk; with the table of starts full, the newest chunk absorbs it.
    std::uint64_t head = logical_head();
    const std::uint64_t pushed = starts_pushed_.load(std::memory_order_relaxed);
    const std::size_t slots = chunk_starts_.size();
    while (first_live_start_ < pushed && chunk_starts_[first_live_start_ % slots].load(std::memory_order_relaxed) <= head)
        ++first_live_start_;
    std::uint64_t starts = pushed;
    if (start > head && pushed - first_live_start_ < slots) {
        chunk_starts_[pushed % slots].store(start, std::memory_order_relaxed);
        starts = pushed + 1;
        starts_pushed_.store(starts, std::memory_order_release);
    }
    write_pos_.store(end, std::memory_order_release);

    // Drop the oldest whole chunks while over the bound.
    const std::size_t keep_chunks = rule_ == TrimRule::KeepNewestChunk ? 1 : 0;
    auto live_chunks = [&] { return end > head ? 1 + (starts - first_live_start_) : 0; };
    const std::uint64_t first_head = head;
    while (end - head > bound_frames_ && live_chunks() > keep_chunks) {
        if (first_live_start_ < starts) {
            head = chunk_starts_[first_live_start_ % slots].load(std::memory_order_relaxed);
            ++first_live_start_;
        } else {
            head = end;
        }
    }
    if (head > first_head) raise_trim(head);
}

std::size_t LiveFrameFifo::pop(float* out, std::size_t frames, std::size_t prefill_frames) noexcept {
    if (out == nullptr || frames == 0) return 0;
    rt::RingTurn::Hold turn(consumer_turn_);
    if (!turn) return 0;  // the producer is skipping dropped frames this instant
    const std::uint64_t clears = clears_.load(std::memory_order_acquire);
    if (clears != seen_clears_) {
        seen_clears_ = clears;
        prefill_done_ = false;
    }
    skip_to_trim();
    const std::size_t available = samples_.read_available() / 2;
    if (!prefill_done_) {
        if (available < prefill_frames) return 0;
        prefill_done_ = true;
    }
    const std::size_t copied = samples_.read(out, std::min(frames, available) * 2) / 2;
    read_pos_.store(read_pos_.load(std::memory_order_relaxed) + copied, std::memory_order_release);
    return copied;
}

void LiveFrameFifo::clear() noexcept {
    raise_trim(write_pos_.load(std::memory_order_acquire));
    clears_.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t LiveFrameFifo::frames() const noexcept {
    const std::uint64_t end = write_pos_.load(std::memory_order_acquire);
    const std::uint64_t head = logical_head();
    return end > head ? static_cast<std::size_t>(end - head) : 0;
}

std::size_t LiveFrameFifo::chunks() const noexcept {
    const std::uint64_t starts = starts_pushed_.load(std::memory_order_acquire);
    const std::uint64_t end = write_pos_.load(std::memory_order_acquire);
    const std::uint64_t head = logical_head();
    if (end <= head) return 0;
    // One for the chunk at the head, one for every chunk that starts after it.
    std::size_t count = 1;
    const std::uint64_t slots = chunk_starts_.size();
    for (std::uint64_t i = starts; i > 0 && starts - i < slots; --i) {
        const std::uint64_t start = chunk_starts_[(i - 1) % slots].load(std::memory_order_relaxed);
        if (start <= head) break;
        if (start < end) ++count;
    }
    return count;
}

}  // namespace zentavo::audio
