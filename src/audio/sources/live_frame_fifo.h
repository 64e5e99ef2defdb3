// A preallocated FIFO of interleaved stereo float frames kept as chunks (the pieces in which they
// arrived), bounded to a number of frames by dropping the oldest whole chunks.
// Threads: one producer (a reader or capture thread) and one consumer (the audio thread); every
// call takes the FIFO's own short lock and copies at most one block. Nothing allocates after construction.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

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

    /// Appends `frames` frames as one chunk (or several, when longer than the chunk limit), then trims.
    void push(const float* interleaved, std::size_t frames) noexcept;

    /// Copies up to `frames` frames from the front into out (chunks split as needed) and returns
    /// how many were copied. With prefill_frames > 0, nothing is given until that many frames have
    /// been buffered once since the last clear().
    std::size_t pop(float* out, std::size_t frames, std::size_t prefill_frames = 0) noexcept;

    /// Empties the FIFO and resets the prefill.
    void clear() noexcept;

    std::size_t frames() const noexcept;
    std::size_t chunks() const noexcept;
    std::size_t bound_frames() const noexcept { return bound_frames_; }

private:
    void push_chunk_locked(const float* interleaved, std::size_t frames) noexcept;
    void drop_front_locked(std::size_t frames) noexcept;

    const std::size_t bound_frames_;
    const std::size_t max_chunk_frames_;
    const TrimRule rule_;
    const std::size_t capacity_frames_;

    mutable std::mutex mutex_;
    std::vector<float> samples_;              // capacity_frames_ x 2
    std::size_t head_frame_ = 0;              // index of the oldest frame
    std::size_t frame_count_ = 0;
    std::vector<std::size_t> chunk_lengths_;  // ring of chunk sizes, oldest at chunk_head_
    std::size_t chunk_head_ = 0;
    std::size_t chunk_count_ = 0;
    bool prefill_done_ = false;
};

}  // namespace zentavo::audio
