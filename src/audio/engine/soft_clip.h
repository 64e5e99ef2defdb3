// The master bus's soft clip: tanh of every sample of a block, several samples at a time.
// Real-time safe: no allocation, no lock, no call out of this file for finite samples.
#pragma once

#include <cstddef>

namespace zentavo::audio {

/// samples[i] = tanh(samples[i]) for count samples, in place. Each value is the one the C
/// library's std::tanh(float) gives, bit for bit (the same steps in the same float arithmetic,
/// done on eight or four samples at once): a mix renders exactly as it did with one call per
/// sample, at a fraction of the cost. A group that holds a value that is not finite goes
/// through the library's tanh.
void soft_clip(float* samples, std::size_t count) noexcept;

namespace detail {
/// The two widths soft_clip chooses between (for tests); the AVX2 one only where the processor
/// has it.
bool soft_clip_has_avx2() noexcept;
void soft_clip_sse2(float* samples, std::size_t count) noexcept;
void soft_clip_avx2(float* samples, std::size_t count) noexcept;
}  // namespace detail

}  // namespace zentavo::audio
