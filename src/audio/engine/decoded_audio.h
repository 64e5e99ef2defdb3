// A whole decoded file: interleaved stereo float32 at the engine rate, immutable once published.
#pragma once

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

inline const float* decoded_samples(const DecodedAudio& audio) noexcept { return audio.samples.data(); }
inline std::int64_t decoded_frames(const DecodedAudio& audio) noexcept { return audio.frames; }

}  // namespace zentavo::audio
