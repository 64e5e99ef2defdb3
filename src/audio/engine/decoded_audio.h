// A whole decoded file: interleaved stereo float32 at the engine rate, immutable once published.
#pragma once

#include <cstdint>
#include <vector>

namespace zentavo::audio {

struct DecodedAudio {
    std::vector<float> samples;  ///< frames x 2, left then right
    std::int64_t frames = 0;
    int sample_rate = 0;
    int channels = 2;
};

inline const float* decoded_samples(const DecodedAudio& audio) noexcept { return audio.samples.data(); }
inline std::int64_t decoded_frames(const DecodedAudio& audio) noexcept { return audio.frames; }

}  // namespace zentavo::audio
