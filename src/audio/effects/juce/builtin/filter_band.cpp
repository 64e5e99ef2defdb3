// The equaliser bands: a low shelf, a peak and a high shelf.
#include "audio/effects/juce/builtin/filter_band.h"
#include "audio/effects/juce/builtin/block_compressor.h"
#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/builtin/compressor.h"

namespace zentavo::audio {
namespace builtin {
namespace {

class FilterBand final : public BuiltinEffect {
public:
    FilterBand(EffectType type, double rate) : BuiltinEffect(type, rate) {
        apply_now();
    }

protected:
    /// juce::dsp::IIR::Filter's second-order loop (the same operations in the same order, and
    /// its state snapped to zero after every block), with both channels in one pass.
    void process_block(float* left, float* right, int frames) noexcept override {
        const float b0 = coefficients_[0], b1 = coefficients_[1], b2 = coefficients_[2];
        const float a1 = coefficients_[3], a2 = coefficients_[4];
        float l1 = state_[0][0], l2 = state_[0][1], r1 = state_[1][0], r2 = state_[1][1];
        for (int i = 0; i < frames; ++i) {
            const float in_left = left[i];
            const float in_right = right[i];
            const float out_left = (in_left * b0) + l1;
            const float out_right = (in_right * b0) + r1;
            left[i] = out_left;
            right[i] = out_right;
            l1 = (in_left * b1) - (out_left * a1) + l2;
            r1 = (in_right * b1) - (out_right * a1) + r2;
            l2 = (in_left * b2) - (out_left * a2);
            r2 = (in_right * b2) - (out_right * a2);
        }
        state_[0] = {snap_to_zero(l1), snap_to_zero(l2)};
        state_[1] = {snap_to_zero(r1), snap_to_zero(r2)};
    }

    DspValues compute() const override {
        // Keep the cutoff inside (0, Nyquist) and q positive, or the design turns into NaN.
        const double nyquist = sample_rate_ / 2.0;
        const double cutoff = std::clamp(value("cutoff_frequency_hz"), 1.0, nyquist * 0.999);
        const double q = std::max(value("q"), 1e-3);
        const float gain = juce::Decibels::decibelsToGain(static_cast<float>(value("gain_db")), -300.0f);
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        Coefficients::Ptr made;
        switch (type_) {
        case EffectType::eq_low:
            made = Coefficients::makeLowShelf(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        case EffectType::eq_high:
            made = Coefficients::makeHighShelf(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        default:
            made = Coefficients::makePeakFilter(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        }
        DspValues out{};
        const int count = std::min(made->coefficients.size(), static_cast<int>(out.size()));
        for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = made->coefficients[i];
        return out;
    }

    void apply(const DspValues& values) noexcept override {
        // Every band is second order: b0, b1, b2, a1, a2 (divided by a0).
        for (std::size_t i = 0; i < coefficients_.size(); ++i) coefficients_[i] = static_cast<float>(values[i]);
    }

public:
    /// The loop of process_block for three bands in series, in one pass: each band's recursion
    /// waits on its own last sample only, so the three run side by side where three passes
    /// would each wait out the whole block. The same operations on the same values as three
    /// process_block calls in turn. With a compressor stage, each sample goes on from the third
    /// band straight into the stage's envelope, whose chain of operations then runs side by side
    /// with the bands' too: the same values as compressor->process over the rows afterwards.
    static void process_three(FilterBand& first, FilterBand& second, FilterBand& third, float* left, float* right,
                              int frames, BlockCompressor* compressor) noexcept {
        FilterBand* bands[3] = {&first, &second, &third};
        float b0[3], b1[3], b2[3], a1[3], a2[3], l1[3], l2[3], r1[3], r2[3];
        for (int k = 0; k < 3; ++k) {
            const auto& c = bands[k]->coefficients_;
            b0[k] = c[0], b1[k] = c[1], b2[k] = c[2], a1[k] = c[3], a2[k] = c[4];
            l1[k] = bands[k]->state_[0][0], l2[k] = bands[k]->state_[0][1];
            r1[k] = bands[k]->state_[1][0], r2[k] = bands[k]->state_[1][1];
        }
        int i = 0;
#if defined(__SSE2__)
        // The two channels side by side in the low lanes of one register (lane 0 left, 1 right).
        __m128 vb0[3], vb1[3], vb2[3], va1[3], va2[3], v1[3], v2[3];
        for (int k = 0; k < 3; ++k) {
            vb0[k] = _mm_set1_ps(b0[k]), vb1[k] = _mm_set1_ps(b1[k]), vb2[k] = _mm_set1_ps(b2[k]);
            va1[k] = _mm_set1_ps(a1[k]), va2[k] = _mm_set1_ps(a2[k]);
            v1[k] = _mm_setr_ps(l1[k], r1[k], 0.0f, 0.0f);
            v2[k] = _mm_setr_ps(l2[k], r2[k], 0.0f, 0.0f);
        }
        const auto step = [&](float* l, float* r) noexcept {
            __m128 in = _mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r));
            for (int k = 0; k < 3; ++k) {
                const __m128 out = _mm_add_ps(_mm_mul_ps(in, vb0[k]), v1[k]);
                v1[k] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(in, vb1[k]), _mm_mul_ps(out, va1[k])), v2[k]);
                v2[k] = _mm_sub_ps(_mm_mul_ps(in, vb2[k]), _mm_mul_ps(out, va2[k]));
                in = out;
            }
            _mm_store_ss(l, in);
            _mm_store_ss(r, _mm_shuffle_ps(in, in, _MM_SHUFFLE(1, 1, 1, 1)));
            return in;
        };
        if (compressor) {
            compressor->process_fed(left, right, frames, step);
            compressor = nullptr;  // its stage ran with the bands
        } else {
            for (; i < frames; ++i) step(left + i, right + i);
        }
        i = frames;
        for (int k = 0; k < 3; ++k) {
            alignas(16) float lanes[2][4];
            _mm_store_ps(lanes[0], v1[k]);
            _mm_store_ps(lanes[1], v2[k]);
            l1[k] = lanes[0][0], r1[k] = lanes[0][1], l2[k] = lanes[1][0], r2[k] = lanes[1][1];
        }
#endif
        for (; i < frames; ++i) {
            float in_left = left[i];
            float in_right = right[i];
            for (int k = 0; k < 3; ++k) {
                const float out_left = (in_left * b0[k]) + l1[k];
                const float out_right = (in_right * b0[k]) + r1[k];
                l1[k] = (in_left * b1[k]) - (out_left * a1[k]) + l2[k];
                r1[k] = (in_right * b1[k]) - (out_right * a1[k]) + r2[k];
                l2[k] = (in_left * b2[k]) - (out_left * a2[k]);
                r2[k] = (in_right * b2[k]) - (out_right * a2[k]);
                in_left = out_left;
                in_right = out_right;
            }
            left[i] = in_left;
            right[i] = in_right;
        }
        for (int k = 0; k < 3; ++k) {
            bands[k]->state_[0] = {snap_to_zero(l1[k]), snap_to_zero(l2[k])};
            bands[k]->state_[1] = {snap_to_zero(r1[k]), snap_to_zero(r2[k])};
        }
        if (compressor) compressor->process(left, right, frames);
    }

private:
    /// juce::dsp::util::snapToZero for a float.
    static float snap_to_zero(float x) noexcept { return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f; }

    std::array<float, 5> coefficients_{};
    std::array<std::array<float, 2>, 2> state_{};  // per channel: the two state values
};

}  // namespace

std::unique_ptr<BuiltinEffect> make_filter_band(EffectType type, double sample_rate) {
    return std::make_unique<FilterBand>(type, sample_rate);
}

}  // namespace builtin

bool BuiltinEffect::is_filter_band(EffectType type) noexcept {
    return type == EffectType::eq_low || type == EffectType::eq_mid || type == EffectType::eq_high;
}

void BuiltinEffect::process_filter_bands(BuiltinEffect& first, BuiltinEffect& second, BuiltinEffect& third,
                                         float* left, float* right, int frames, BuiltinEffect* compressor) noexcept {
    for (BuiltinEffect* band : {&first, &second, &third}) band->take_settings();
    if (compressor) compressor->take_settings();
    builtin::FilterBand::process_three(static_cast<builtin::FilterBand&>(first), static_cast<builtin::FilterBand&>(second),
                                       static_cast<builtin::FilterBand&>(third), left, right, frames,
                                       compressor ? &builtin::compressor_stage(*compressor) : nullptr);
}

}  // namespace zentavo::audio
