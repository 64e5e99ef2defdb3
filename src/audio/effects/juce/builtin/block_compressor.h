// The compressor stage of the compressor and the limiter. Included only by the JUCE wrapper's own
// sources.
#pragma once

#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/dsp_math.h"

namespace zentavo::audio::builtin {

/// juce::dsp::Compressor (a peak ballistics filter driving a gain of (env / threshold) ^ (1 / ratio
/// - 1) above the threshold), with the same constants and operations, so that the envelope of
/// every sample comes out as juce::dsp::Compressor computes it; both channels run side by side.
/// The gain's power is taken as 2^(exponent * log2(env / threshold)) four samples at a time
/// (log2_ps, exp2_ps) instead of one std::pow per sample: it differs from std::pow's by a few
/// parts in 10^6 of the gain at most (-108 dB), far below anything audible, at a fraction of the
/// cost.
class BlockCompressor {
public:
    void prepare(double sample_rate) noexcept {
        exp_factor_ = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sample_rate;
        update();
        envelope_ = {0.0f, 0.0f};
    }
    void set(float threshold_db, float ratio, float attack_ms, float release_ms) noexcept {
        threshold_db_ = threshold_db;
        ratio_ = ratio;
        attack_ms_ = attack_ms;
        release_ms_ = release_ms;
        update();
    }

    void process(float* left, float* right, int frames) noexcept {
        const float exponent = ratio_inverse_ - 1.0f;
        for (int done = 0; done < frames; done += kSpan) {
            const int n = std::min(kSpan, frames - done);
            float* l = left + done;
            float* r = right + done;
            // The envelopes, sample by sample (left and right side by side); then the gains of
            // the whole span.
            alignas(16) float pairs[2 * kSpan + 4];
            envelopes(l, r, n, pairs);
            gains(pairs, 2 * n, exponent);
            for (int i = 0; i < n; ++i) {
                l[i] = pairs[2 * i] * l[i];
                r[i] = pairs[2 * i + 1] * r[i];
            }
        }
    }

private:
    static constexpr int kSpan = 256;  // samples worked on together

    /// pairs[2 i] and pairs[2 i + 1]: the envelope of left[i] and right[i], each
    /// y = |x| + (|x| > y ? attack : release) * (y - |x|) from the one before.
    void envelopes(const float* left, const float* right, int n, float* pairs) noexcept {
#if defined(__SSE2__)
        // Both channels in the low lanes of one register, the attack or release constant picked
        // by a mask rather than a branch that the signal makes unpredictable.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 attack = _mm_set1_ps(attack_cte_), release = _mm_set1_ps(release_cte_);
        __m128 y = _mm_setr_ps(envelope_[0], envelope_[1], 0.0f, 0.0f);
        for (int i = 0; i < n; ++i) {
            const __m128 a = _mm_and_ps(_mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)), magnitude);
            const __m128 rising = _mm_cmpgt_ps(a, y);
            const __m128 cte = _mm_or_ps(_mm_and_ps(rising, attack), _mm_andnot_ps(rising, release));
            y = _mm_add_ps(a, _mm_mul_ps(cte, _mm_sub_ps(y, a)));
            _mm_storel_pi(reinterpret_cast<__m64*>(pairs + 2 * i), y);
        }
        alignas(16) float last[4];
        _mm_store_ps(last, y);
        envelope_ = {last[0], last[1]};
#else
        float y0 = envelope_[0], y1 = envelope_[1];
        for (int i = 0; i < n; ++i) {
            const float a0 = std::abs(left[i]);
            const float a1 = std::abs(right[i]);
            y0 = a0 + (a0 > y0 ? attack_cte_ : release_cte_) * (y0 - a0);
            y1 = a1 + (a1 > y1 ? attack_cte_ : release_cte_) * (y1 - a1);
            pairs[2 * i] = y0;
            pairs[2 * i + 1] = y1;
        }
        envelope_ = {y0, y1};
#endif
    }

    /// Each of the `count` envelopes becomes its gain: 1 below the threshold, (envelope /
    /// threshold) ^ exponent from it up. The row holds room for a multiple of four values.
    void gains(float* row, int count, float exponent) const noexcept {
#if defined(__SSE2__)
        for (int i = count; i < ((count + 3) & ~3); ++i) row[i] = 0.0f;  // below any threshold
        const __m128 threshold = _mm_set1_ps(threshold_), threshold_inverse = _mm_set1_ps(threshold_inverse_);
        const __m128 power = _mm_set1_ps(exponent), one = _mm_set1_ps(1.0f);
        const __m128 smallest = _mm_set1_ps(std::numeric_limits<float>::min());
        for (int i = 0; i < count; i += 4) {
            const __m128 y = _mm_load_ps(row + i);
            if (_mm_movemask_ps(_mm_cmplt_ps(y, threshold)) == 0xf) {
                _mm_store_ps(row + i, one);  // all four below the threshold (quiet passages, silence)
                continue;
            }
            const __m128 base = _mm_max_ps(_mm_mul_ps(y, threshold_inverse), smallest);
            const __m128 above = exp2_ps(_mm_mul_ps(power, log2_ps(base)));
            const __m128 below_threshold = _mm_cmplt_ps(y, threshold);
            _mm_store_ps(row + i, _mm_or_ps(_mm_and_ps(below_threshold, one), _mm_andnot_ps(below_threshold, above)));
        }
#else
        for (int i = 0; i < count; ++i)
            row[i] = row[i] < threshold_ ? 1.0f : std::pow(row[i] * threshold_inverse_, exponent);
#endif
    }

    float limited_cte(float time_ms) const noexcept {
        return time_ms < 1.0e-3f ? 0.0f : static_cast<float>(std::exp(exp_factor_ / time_ms));
    }
    void update() noexcept {
        threshold_ = juce::Decibels::decibelsToGain(threshold_db_, -200.0f);
        threshold_inverse_ = 1.0f / threshold_;
        ratio_inverse_ = 1.0f / ratio_;
        attack_cte_ = limited_cte(attack_ms_);
        release_cte_ = limited_cte(release_ms_);
    }

    double exp_factor_ = -2.0 * juce::MathConstants<double>::pi * 1000.0 / 44100.0;
    float threshold_db_ = 0.0f, ratio_ = 1.0f, attack_ms_ = 1.0f, release_ms_ = 100.0f;
    float threshold_ = 1.0f, threshold_inverse_ = 1.0f, ratio_inverse_ = 1.0f;
    float attack_cte_ = 0.0f, release_cte_ = 0.0f;
    std::array<float, 2> envelope_{};
};

}  // namespace zentavo::audio::builtin
