// A whole decoded file: interleaved stereo float32 at the engine rate, immutable once published.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zentavo::audio {

/// An allocator whose default construction leaves the value uninitialised: a decode sizes its
/// result without writing it, so the memory is first touched by the threads that fill it.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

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
