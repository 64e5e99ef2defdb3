// A preallocated FIFO of interleaved stereo float frames kept as chunks (the pieces in which they
// arrived), bounded to a number of frames by dropping the oldest whole chunks.
// Threads: one producer (a reader or capture thread) and one consumer (the audio thread) on a
// single-producer, single-consumer ring; clear() and the queries from any thread. No call waits,
// takes a lock or allocates after construction.
//
// The producer never moves the consumer's read position itself: it publishes how far the oldest
// chunks are dropped (the trim position) and the consumer skips to it on its next take. Only when
// the ring has no room left (the consumer has not taken anything for a while, as with a loaded deck
// that does not play) does the producer take the consumer's turn for a moment to skip the dropped
// frames. A take that meets the producer there gives nothing for that call; a push that finds no
// room even so is refused and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rt/spsc_ring.h"

namespace zentavo::audio {

class LiveFrameFifo {
public:
    enum class TrimRule {
        KeepNewestChunk,  ///< drop oldest chunks while over the bound and more than one chunk is held
        DropToEmpty,      ///< drop oldest chunks while over the bound and the FIFO is not empty
    };

    /// bound_frames: frames above which the oldest chunks are dropped. max_chunk_frames: the
    /// largest chunk kept as one piece (longer pushes are split into chunks of this size).
    LiveFrameFifo(std::size_t bound_frames, std::size_t max_chunk_frames, TrimRule rule);

    LiveFrameFifo(const LiveFrameFifo&) = delete;
    LiveFrameFifo& operator=(const LiveFrameFifo&) = delete;

    /// Producer: appends `frames` frames as one chunk (or several, when longer than the chunk
    /// limit), then trims. A second thread pushing at the same moment has its frames refused.
    void push(const float* interleaved, std::size_t frames) noexcept;

    /// Consumer: copies up to `frames` frames from the front into out (chunks split as needed)
    /// and returns how many were copied. With prefill_frames > 0, nothing is given until that many
    /// frames have been buffered once since the last clear().
    std::size_t pop(float* out, std::size_t frames, std::size_t prefill_frames = 0) noexcept;

    /// Any thread: empties the FIFO (what was pushed before the call) and resets the prefill.
    void clear() noexcept;

    /// Frames held (after trimming). Exact on the producer's and the consumer's thread while the
    /// other side is idle; otherwise a value the FIFO had a moment ago.
    std::size_t frames() const noexcept;
    /// Chunks held (a chunk partly taken counts as one), on the same terms as frames().
    std::size_t chunks() const noexcept;
    std::size_t bound_frames() const noexcept { return bound_frames_; }

    /// Frames discarded without being taken: dropped to keep the bound, refused for want of room,
    /// or cleared.
    std::uint64_t dropped_frames() const noexcept { return dropped_frames_.load(std::memory_order_relaxed); }
    /// Frames refused by push because the ring had no room (or another push was running).
    std::uint64_t refused_frames() const noexcept { return refused_frames_.load(std::memory_order_relaxed); }

private:
    void push_chunk(const float* interleaved, std::size_t frames) noexcept;
    std::uint64_t logical_head() const noexcept;
    void raise_trim(std::uint64_t position) noexcept;
    /// Skips the ring to the trim position; only with the consumer's turn held.
    void skip_to_trim() noexcept;

    const std::size_t bound_frames_;
    const std::size_t max_chunk_frames_;
    const TrimRule rule_;
    const std::size_t capacity_frames_;

    rt::SpscRing<float> samples_;  // frames as left/right pairs; always written and read whole
    rt::RingTurn consumer_turn_;   // the consumer's side of samples_ (taken by the producer only to skip)
    rt::RingTurn producer_turn_;   // guards against a second producer

    // Absolute frame positions (they only grow).
    std::atomic<std::uint64_t> write_pos_{0};  // producer: frames pushed
    std::atomic<std::uint64_t> read_pos_{0};   // consumer turn: frames taken or skipped
    std::atomic<std::uint64_t> trim_pos_{0};   // frames before this one are dropped

    // Chunk starts (absolute positions), a ring of start_slots_ entries written by the producer.
    std::vector<std::atomic<std::uint64_t>> chunk_starts_;
    std::atomic<std::uint64_t> starts_pushed_{0};
    std::uint64_t first_live_start_ = 0;  // producer only: the oldest start past the head it last saw

    // Consumer only.
    bool prefill_done_ = false;
    std::uint64_t seen_clears_ = 0;
    std::atomic<std::uint64_t> clears_{0};

    std::atomic<std::uint64_t> dropped_frames_{0};
    std::atomic<std::uint64_t> refused_frames_{0};
};

}  // namespace zentavo::audio
