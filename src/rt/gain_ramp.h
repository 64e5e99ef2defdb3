// A gain that an operator moves, as the audio thread applies it: a new value is reached along a
// straight line over GAIN_RAMP_SECONDS instead of in one step, so a slider drag or a mute is not
// heard as a click. A gain that stays where it is is applied as one plain multiplication per
// sample, exactly as an unramped gain would be.
// Threads: a ramp belongs to the one thread that renders its audio path at a time (no atomics
// inside); whoever hands a path to another thread also hands its ramp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zentavo::rt {

/// How long a moved gain takes to reach its new value: 10 ms.
inline constexpr double GAIN_RAMP_SECONDS = 0.01;

/// Frames of one ramp at a sample rate (at least one).
inline int gain_ramp_frames(double sample_rate) noexcept {
    const double frames = std::round(GAIN_RAMP_SECONDS * sample_rate);
    return frames >= 1.0 ? static_cast<int>(std::min(frames, 1e6)) : 1;
}

class GainRamp {
public:
    /// `ramp_frames`: the length of one ramp. Until the first target, or after unprime(), the
    /// next target is taken at once.
    explicit GainRamp(int ramp_frames = 480) noexcept : ramp_frames_(std::max(ramp_frames, 1)) {}
    /// A ramp that starts from `value` and ramps to its first target.
    GainRamp(int ramp_frames, float value) noexcept : GainRamp(ramp_frames) { jump(value); }

    /// The gain to reach. A new target starts a fresh ramp from the gain where it stands.
    void set_target(float target) noexcept {
        if (!primed_) {
            jump(target);
            return;
        }
        if (target == target_) return;
        target_ = target;
        step_ = (target_ - current_) / static_cast<float>(ramp_frames_);
        remaining_ = ramp_frames_;
    }

    /// Stands at `value` at once, without a ramp.
    void jump(float value) noexcept {
        current_ = target_ = value;
        remaining_ = 0;
        primed_ = true;
    }
    /// Forgets where the gain stands: the next target is taken at once (for a path that was
    /// silent, so that there is nothing to ramp from).
    void unprime() noexcept { primed_ = false; }

    /// True while no ramp runs: every next() gives value().
    bool steady() const noexcept { return remaining_ == 0; }
    float value() const noexcept { return current_; }
    float target() const noexcept { return target_; }

    /// The gain for the next sample (frame), moving the ramp on by one.
    float next() noexcept {
        if (remaining_ == 0) return current_;
        --remaining_;
        current_ = remaining_ == 0 ? target_ : current_ + step_;
        return current_;
    }

private:
    int ramp_frames_;
    int remaining_ = 0;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    bool primed_ = false;
};

/// Multiplies `frames` interleaved stereo frames in place, the left samples by `left` and the
/// right ones by `right`.
inline void apply_stereo_gain(float* block, std::size_t frames, GainRamp& left, GainRamp& right) noexcept {
    if (left.steady() && right.steady()) {
        const float l = left.value();
        const float r = right.value();
        for (std::size_t f = 0; f < frames; ++f) {
            block[2 * f] = block[2 * f] * l;
            block[2 * f + 1] = block[2 * f + 1] * r;
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        block[2 * f] *= left.next();
        block[2 * f + 1] *= right.next();
    }
}

/// Multiplies `frames` interleaved stereo frames in place by one gain.
inline void apply_gain(float* block, std::size_t frames, GainRamp& gain) noexcept {
    if (gain.steady()) {
        const float g = gain.value();
        for (std::size_t i = 0; i < frames * 2; ++i) block[i] *= g;
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float g = gain.next();
        block[2 * f] *= g;
        block[2 * f + 1] *= g;
    }
}

}  // namespace zentavo::rt
