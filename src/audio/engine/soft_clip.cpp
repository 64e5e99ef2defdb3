// The soft clip: eight lanes at a time where the processor has AVX2, four (SSE2) otherwise; both
// give the same values (soft_clip_lanes.h).
#include "audio/engine/soft_clip.h"

#define LANES 4
#include "audio/engine/soft_clip_lanes.h"

namespace zentavo::audio {

namespace {

const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

}  // namespace

namespace detail {

bool soft_clip_has_avx2() noexcept { return kHasAvx2; }
void soft_clip_sse2(float* samples, std::size_t count) noexcept { soft_clip_lanes(samples, count); }

}  // namespace detail

void soft_clip(float* samples, std::size_t count) noexcept {
    if (kHasAvx2) {
        detail::soft_clip_avx2(samples, count);
    } else {
        detail::soft_clip_sse2(samples, count);
    }
}

}  // namespace zentavo::audio
