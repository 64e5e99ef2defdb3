// Conversion of interleaved float blocks to little-endian integer PCM for recordings and the
// live stream.
// Threads: plain functions without state; they never allocate and are safe on the audio thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zentavo::audio {

/// Recording sample: clip to -1..1, scale by 32767, truncate toward zero. NaN gives 0.
inline std::int16_t recording_sample_16(float sample) noexcept {
    if (std::isnan(sample)) return 0;
    const double clipped = sample > 1.0f ? 1.0 : (sample < -1.0f ? -1.0 : static_cast<double>(sample));
    return static_cast<std::int16_t>(clipped * 32767.0);
}

/// Recording sample at 24 bits (a value in -8388607..8388607).
inline std::int32_t recording_sample_24(float sample) noexcept {
    if (std::isnan(sample)) return 0;
    const double clipped = sample > 1.0f ? 1.0 : (sample < -1.0f ? -1.0 : static_cast<double>(sample));
    return static_cast<std::int32_t>(clipped * 8388607.0);
}

/// Recording sample at 32 bits, computed in double precision.
inline std::int32_t recording_sample_32(float sample) noexcept {
    if (std::isnan(sample)) return 0;
    const double clipped = sample > 1.0f ? 1.0 : (sample < -1.0f ? -1.0 : static_cast<double>(sample));
    return static_cast<std::int32_t>(clipped * 2147483647.0);
}

/// Live-stream sample: scale by 32767, then clip to -32768..32767, truncate toward zero. NaN gives 0.
inline std::int16_t stream_sample_16(float sample) noexcept {
    if (std::isnan(sample)) return 0;
    double scaled = static_cast<double>(sample) * 32767.0;
    if (scaled > 32767.0) scaled = 32767.0;
    if (scaled < -32768.0) scaled = -32768.0;
    return static_cast<std::int16_t>(scaled);
}

/// Writes `count` samples as recording PCM of `bytes_per_sample` (2, 3 or 4) bytes each, little-endian,
/// into `out` (which holds count × bytes_per_sample bytes). Returns the bytes written (0 for another size).
inline std::size_t encode_recording_pcm(const float* samples, std::size_t count, int bytes_per_sample,
                                        unsigned char* out) noexcept {
    unsigned char* p = out;
    switch (bytes_per_sample) {
        case 2:
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint16_t>(recording_sample_16(samples[i]));
                *p++ = static_cast<unsigned char>(v & 0xFF);
                *p++ = static_cast<unsigned char>(v >> 8);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint32_t>(recording_sample_24(samples[i]));
                *p++ = static_cast<unsigned char>(v & 0xFF);
                *p++ = static_cast<unsigned char>((v >> 8) & 0xFF);
                *p++ = static_cast<unsigned char>((v >> 16) & 0xFF);
            }
            break;
        case 4:
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint32_t>(recording_sample_32(samples[i]));
                *p++ = static_cast<unsigned char>(v & 0xFF);
                *p++ = static_cast<unsigned char>((v >> 8) & 0xFF);
                *p++ = static_cast<unsigned char>((v >> 16) & 0xFF);
                *p++ = static_cast<unsigned char>(v >> 24);
            }
            break;
        default:
            return 0;
    }
    return static_cast<std::size_t>(p - out);
}

/// Writes `count` samples as live-stream 16-bit little-endian PCM into `out` (2 × count bytes).
inline void encode_stream_pcm16(const float* samples, std::size_t count, unsigned char* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(stream_sample_16(samples[i]));
        out[2 * i] = static_cast<unsigned char>(v & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

/// Writes `frames` interleaved stereo frames as mono 16-bit little-endian live-stream PCM (the mean
/// of left and right) into `out` (2 × frames bytes).
inline void encode_stream_pcm16_mono(const float* stereo, std::size_t frames, unsigned char* out) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        const float mid = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        const auto v = static_cast<std::uint16_t>(stream_sample_16(mid));
        out[2 * i] = static_cast<unsigned char>(v & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
}

}  // namespace zentavo::audio
