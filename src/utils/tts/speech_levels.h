// How the configured whole-percent rate and volume become a backend's 0..1 values or spd-say's
// -100..100 options.
// Threads: pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace zentavo::utils {

/// The backend rate for a configured rate percent: none for 0 (leave the default), else
/// rate / 100 limited to 0.0..1.0 (0.5 is the neutral rate).
inline std::optional<float> backend_rate(int rate) {
    if (rate == 0) return std::nullopt;
    return static_cast<float>(std::clamp(rate / 100.0, 0.0, 1.0));
}

/// The backend volume for a configured volume percent: none when negative, else volume / 100
/// limited to 0.0..1.0.
inline std::optional<float> backend_volume(int volume) {
    if (volume < 0) return std::nullopt;
    return static_cast<float>(std::clamp(volume / 100.0, 0.0, 1.0));
}

/// spd-say's --rate or --volume value for a percent: percent × 2 − 100 limited to −100..100.
inline int spd_say_level(int percent) {
    const std::int64_t value = static_cast<std::int64_t>(percent) * 2 - 100;
    return static_cast<int>(std::clamp<std::int64_t>(value, -100, 100));
}

}  // namespace zentavo::utils
