// A whole decoded file: interleaved stereo float32 at the engine rate, immutable once published.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zentavo::audio {

/// Storage for decoded samples. A large block is mapped on its own, aligned to the 2 MiB of a
/// huge page and marked for huge pages, so all of it can be backed by them and first touching
/// it costs one fault per 2 MiB; a small block comes from the heap. Nothing is written here.
void* allocate_sample_storage(std::size_t bytes);
void release_sample_storage(void* data, std::size_t bytes) noexcept;

/// Makes [begin, end) of sample storage resident and zeroed in one call to the system, much
/// cheaper than a fault per page on first write; false (and nothing done) where the system
/// cannot. Only whole pages inside the range are touched.
bool prefault_sample_storage(float* begin, float* end) noexcept;

/// An allocator whose default construction leaves the value uninitialised: a decode sizes its
/// result without writing it, so the memory is first touched by the threads that fill it.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_sample_storage(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_sample_storage(p, n * sizeof(T)); }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T, typename U>
bool operator==(const UninitialisedAllocator<T>&, const UninitialisedAllocator<U>&) noexcept {
    return true;
}

/// Decoded samples. resize() leaves new samples unset; every decode writes each one it keeps.
using SampleVector = std::vector<float, UninitialisedAllocator<float>>;

struct DecodedAudio {
    SampleVector samples;  ///< frames x 2, left then right
    std::int64_t frames = 0;
    int sample_rate = 0;
    int channels = 2;
};

/// How far a decode that is read while it is still written has come: its first frames() output
/// frames are final once started(); ended() tells that no more will come (frames() is then all
/// it gave, and failed() that it gave nothing usable).
/// Threads: one decoding thread advances and ends it; any thread reads it (the render thread
/// among them: the reads never wait). wait_until blocks, so never on the render thread.
class DecodeProgress {
public:
    std::int64_t frames() const noexcept { return frames_.load(std::memory_order_acquire); }
    bool started() const noexcept { return started_.load(std::memory_order_acquire); }
    bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

    /// Decoding thread: the first `frames` frames are written (0: the result is handed out).
    void advance(std::int64_t frames) noexcept {
        frames_.store(frames, std::memory_order_release);
        started_.store(true, std::memory_order_release);
        changed();
    }
    /// Decoding thread: the decode is over, having written `frames` frames (failed: none usable).
    void end(std::int64_t frames, bool failed) noexcept {
        frames_.store(frames, std::memory_order_release);
        failed_.store(failed, std::memory_order_release);
        ended_.store(true, std::memory_order_release);
        changed();
    }
    /// Waits until the first `frames` frames are written (0: until it started) or it ended.
    void wait_until(std::int64_t frames) const noexcept {
        for (;;) {
            const std::uint64_t seen = changes_.load(std::memory_order_acquire);
            if ((started() && this->frames() >= frames) || ended()) return;
            changes_.wait(seen, std::memory_order_acquire);
        }
    }

private:
    void changed() noexcept {
        changes_.fetch_add(1, std::memory_order_release);
        changes_.notify_all();
    }

    std::atomic<std::int64_t> frames_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> changes_{0};
};

inline const float* decoded_samples(const DecodedAudio& audio) noexcept { return audio.samples.data(); }
inline std::int64_t decoded_frames(const DecodedAudio& audio) noexcept { return audio.frames; }

}  // namespace zentavo::audio
