// The limiter.
#include "audio/effects/juce/builtin/limiter.h"
#include "audio/effects/juce/builtin/block_compressor.h"

namespace zentavo::audio {
namespace builtin {
namespace {

/// juce::dsp::Limiter (a compressor at -10 dB, 4:1, then one at the threshold, 1000:1, a make-up
/// gain that ramps over 1 ms, and a clip to -1..1) over two block compressors; every sample comes
/// out as juce::dsp::Limiter computes it.
class LimiterEffect final : public BuiltinEffect {
public:
    explicit LimiterEffect(double rate)
        : BuiltinEffect(EffectType::limiter, rate) {
        first_stage_.prepare(rate);
        second_stage_.prepare(rate);
        // Runs before the smoother's reset(), which snaps the current gain to the target set here,
        // so the gain doesn't ramp up from zero. The 0.001 s ramp is 44 samples at 44100 Hz.
        update();
        output_volume_.reset(rate, 0.001);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        BlockCompressor::process_in_series(first_stage_, second_stage_, left, right, frames);
        finish(left, right, frames);
    }

public:
    /// process_block on deck k's limiter and rows for every deck of `rows`.
    static void process_group(BuiltinEffect* const* limiters, const EffectGroupRows& rows, int frames) noexcept {
#if ZENTAVO_WIDE_REGISTERS
        // Indexed by deck, so rows.count must not exceed EFFECT_GROUP_DECKS.
        BlockCompressor* firsts[EFFECT_GROUP_DECKS] = {};
        BlockCompressor* seconds[EFFECT_GROUP_DECKS] = {};
        for (int k = 0; k < rows.count; ++k) {
            // The cast is unchecked: every entry must be a LimiterEffect.
            auto& limiter = static_cast<LimiterEffect&>(*limiters[k]);
            firsts[k] = &limiter.first_stage_;
            seconds[k] = &limiter.second_stage_;
        }
        BlockCompressor::process_in_series_together(firsts, seconds, rows, frames);
        // The gain and clip stay per deck because each limiter has its own ramp, which may be
        // moving in one deck and steady in another.
        for (int k = 0; k < rows.count; ++k)
            static_cast<LimiterEffect&>(*limiters[k]).finish(rows.left[k], rows.right[k], frames);
#else
        for (int k = 0; k < rows.count; ++k)
            static_cast<LimiterEffect&>(*limiters[k]).process_block(rows.left[k], rows.right[k], frames);
#endif
    }

protected:
    /// After the compressor stages: the make-up gain and the clip.
    void finish(float* left, float* right, int frames) noexcept {
        if (!output_volume_.isSmoothing()) {
            const float gain = output_volume_.getTargetValue();
            juce::FloatVectorOperations::multiply(left, gain, frames);
            juce::FloatVectorOperations::multiply(right, gain, frames);
        } else {
            // getNextValue() advances the ramp, so it is called once per frame and shared by both
            // channels; a call per channel would halve the ramp's length and give left and right
            // different gains.
            for (int i = 0; i < frames; ++i) {
                const float gain = output_volume_.getNextValue();
                left[i] *= gain;
                right[i] *= gain;
            }
        }
        // Clipping comes last because the make-up gain can lift samples past full scale.
        juce::FloatVectorOperations::clip(left, left, -1.0f, 1.0f, frames);
        juce::FloatVectorOperations::clip(right, right, -1.0f, 1.0f, frames);
    }
    // The order here is the one apply() reads back: threshold, then release. A negative release
    // becomes 0.
    DspValues compute() const override { return {value("threshold_db"), std::max(value("release_ms"), 0.0)}; }
    void apply(const DspValues& v) noexcept override {
        threshold_db_ = static_cast<float>(v[0]);
        release_ms_ = static_cast<float>(v[1]);
        update();
    }

private:
    // Only the second stage and the gain follow the settings; the first stage's values are fixed.
    void update() noexcept {
        first_stage_.set(-10.0f, 4.0f, 2.0f, 200.0f);
        second_stage_.set(threshold_db_, 1000.0f, 0.001f, release_ms_);
        const auto ratio_inverse = static_cast<float>(1.0 / 4.0);
        // With ratio_inverse 0.25 this is 10^0.1875, about 1.54. A threshold of -10 dB multiplies
        // it by about 3.16, giving 4.87; a threshold of 100 dB or more gives 0, which is silence.
        auto gain = static_cast<float>(std::pow(10.0, 10.0 * (1.0 - ratio_inverse) / 40.0));
        gain *= juce::Decibels::decibelsToGain(-threshold_db_, -100.0f);
        output_volume_.setTargetValue(gain);
    }

    BlockCompressor first_stage_, second_stage_;
    juce::SmoothedValue<float> output_volume_;
    // The constructor's first update() reads these two defaults before any setting has been
    // applied.
    float threshold_db_ = -10.0f;
    float release_ms_ = 100.0f;
};

}  // namespace

std::unique_ptr<BuiltinEffect> make_limiter(double sample_rate) { return std::make_unique<LimiterEffect>(sample_rate); }

void process_limiters_together(BuiltinEffect* const* limiters, const EffectGroupRows& rows, int frames) noexcept {
    LimiterEffect::process_group(limiters, rows, frames);
}

}  // namespace builtin

}  // namespace zentavo::audio
