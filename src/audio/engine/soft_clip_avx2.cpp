// The soft clip's eight lanes, built for AVX2 (CMakeLists.txt); called only where the processor
// has it (soft_clip.cpp).
#include "audio/engine/soft_clip.h"

#define LANES 8
#include "audio/engine/soft_clip_lanes.h"

namespace zentavo::audio::detail {

void soft_clip_avx2(float* samples, std::size_t count) noexcept { soft_clip_lanes(samples, count); }

}  // namespace zentavo::audio::detail
