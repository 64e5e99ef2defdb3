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

#if defined(__SSE2__)
    /// process() on rows that `feed` fills as the envelope reaches them: feed(left + i, right + i)
    /// writes sample i of both rows and returns it (left in lane 0, right in lane 1, zeros in the
    /// others), so that the work behind it runs in the envelope's own loop, side by side with it.
    template <typename Feed> void process_fed(float* left, float* right, int frames, Feed&& feed) noexcept {
        process_spans(left, right, frames,
                      [this, &feed](float* l, float* r, int n, float* pairs) { envelopes_fed(l, r, n, pairs, feed); });
    }
#endif

    void process(float* left, float* right, int frames) noexcept {
        process_spans(left, right, frames, [this](float* l, float* r, int n, float* pairs) { envelopes(l, r, n, pairs); });
    }

    /// first.process and then second.process over the same rows, in one pass: the envelope of
    /// each stage waits on its own last sample only, so the second stage follows the first a
    /// span behind, its two channels in the upper lanes of the register whose lower lanes step
    /// the first stage. The same operations on the same values as the two calls in turn.
    static void process_in_series(BlockCompressor& first, BlockCompressor& second, float* left, float* right,
                                  int frames) noexcept {
#if defined(__SSE2__)
        const float first_exponent = first.ratio_inverse_ - 1.0f, second_exponent = second.ratio_inverse_ - 1.0f;
        alignas(16) float first_pairs[2 * kSpan + 4], second_pairs[2 * kSpan + 4];
        const int spans = (frames + kSpan - 1) / kSpan;
        for (int s = 0; s <= spans; ++s) {
            // The first stage on span s, the second on span s - 1 (which holds the first's output).
            const int first_n = s < spans ? std::min(kSpan, frames - s * kSpan) : 0;
            const int second_n = s > 0 ? std::min(kSpan, frames - (s - 1) * kSpan) : 0;
            const int first_start = first_n > 0 ? s * kSpan : 0, second_start = second_n > 0 ? (s - 1) * kSpan : 0;
            float* const first_left = left + first_start;
            float* const first_right = right + first_start;
            float* const second_left = left + second_start;
            float* const second_right = right + second_start;
            const int both = std::min(first_n, second_n);
            envelopes_in_series(first, second, first_left, first_right, second_left, second_right, both, first_pairs,
                                second_pairs);
            if (first_n > both)
                first.envelopes(first_left + both, first_right + both, first_n - both, first_pairs + 2 * both);
            if (second_n > both)
                second.envelopes(second_left + both, second_right + both, second_n - both, second_pairs + 2 * both);
            if (first_n > 0) {
                first.gains(first_pairs, 2 * first_n, first_exponent);
                apply(first_pairs, first_left, first_right, first_n);
            }
            if (second_n > 0) {
                second.gains(second_pairs, 2 * second_n, second_exponent);
                apply(second_pairs, second_left, second_right, second_n);
            }
        }
#else
        first.process(left, right, frames);
        second.process(left, right, frames);
#endif
    }

#if ZENTAVO_WIDE_REGISTERS
    /// The envelopes of up to four stages (one per deck) in one 256-bit register: lanes 2k and
    /// 2k + 1 are stage k's left and right; unused lanes step zeros.
    struct GroupEnvelopes {
        __m256 attack, release, y;
    };

    /// Sample i of every deck's rows in the lanes of GroupEnvelopes.
    ZENTAVO_WIDE static __m256 load_lanes(const EffectGroupRows& rows, int i) noexcept {
        const __m128 d0 = _mm_unpacklo_ps(_mm_load_ss(rows.left[0] + i), _mm_load_ss(rows.right[0] + i));
        const __m128 d1 = _mm_unpacklo_ps(_mm_load_ss(rows.left[1] + i), _mm_load_ss(rows.right[1] + i));
        const __m128 d2 = _mm_unpacklo_ps(_mm_load_ss(rows.left[2] + i), _mm_load_ss(rows.right[2] + i));
        const __m128 d3 = _mm_unpacklo_ps(_mm_load_ss(rows.left[3] + i), _mm_load_ss(rows.right[3] + i));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_movelh_ps(d0, d1)), _mm_movelh_ps(d2, d3), 1);
    }
    /// The lanes back into sample i of every deck's rows.
    ZENTAVO_WIDE static void store_lanes(const EffectGroupRows& rows, int i, __m256 lanes) noexcept {
        const __m128 low = _mm256_castps256_ps128(lanes), high = _mm256_extractf128_ps(lanes, 1);
        _mm_store_ss(rows.left[0] + i, low);
        _mm_store_ss(rows.right[0] + i, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(rows.left[1] + i, _mm_movehl_ps(low, low));
        _mm_store_ss(rows.right[1] + i, _mm_shuffle_ps(low, low, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_store_ss(rows.left[2] + i, high);
        _mm_store_ss(rows.right[2] + i, _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(rows.left[3] + i, _mm_movehl_ps(high, high));
        _mm_store_ss(rows.right[3] + i, _mm_shuffle_ps(high, high, _MM_SHUFFLE(3, 3, 3, 3)));
    }

    /// process() on stages[k] over deck k's rows for every deck of `rows`, the envelopes side by
    /// side: lane by lane the operations of envelopes(), then each stage's gains as process()
    /// works them out. Only where wide_registers holds.
    ZENTAVO_WIDE static void process_together(BlockCompressor* const* stages, const EffectGroupRows& rows,
                                              int frames) noexcept {
        struct Unfed {
            const EffectGroupRows* rows;
            ZENTAVO_WIDE __m256 operator()(int i) const noexcept { return load_lanes(*rows, i); }
        } feed{&rows};
        process_fed_together(stages, rows, frames, feed);
    }

    /// process_fed for a group: feed(i), a functor whose call is ZENTAVO_WIDE, writes sample i of
    /// every deck's rows and returns the samples as load_lanes would read them.
    template <typename Feed>
    ZENTAVO_WIDE static void process_fed_together(BlockCompressor* const* stages, const EffectGroupRows& rows,
                                                  int frames, Feed& feed) noexcept {
        GroupEnvelopes e = load_envelopes(stages, rows.count);
        // A copy of the feed's state that nothing else can reach keeps it in registers: the rows'
        // stores could otherwise reach the feed's own (and force it through memory every sample).
        Feed local = feed;
        alignas(32) float pairs[EFFECT_GROUP_DECKS][2 * kSpan + 8];
        for (int done = 0; done < frames; done += kSpan) {
            const int n = std::min(kSpan, frames - done);
            for (int i = 0; i < n; ++i) store_pairs(pairs, i, step(e, local(done + i)));
            for (int k = 0; k < rows.count; ++k) stages[k]->finish_span(pairs[k], rows.left[k] + done, rows.right[k] + done, n);
        }
        feed = local;
        store_envelopes(e, stages, rows.count);
    }

    /// process_in_series(firsts[k], seconds[k], ...) over deck k's rows for every deck of `rows`:
    /// the first stages of the decks in one register, the second stages a span behind in
    /// another. Only where wide_registers holds.
    ZENTAVO_WIDE static void process_in_series_together(BlockCompressor* const* firsts, BlockCompressor* const* seconds,
                                                        const EffectGroupRows& rows, int frames) noexcept {
        GroupEnvelopes first = load_envelopes(firsts, rows.count), second = load_envelopes(seconds, rows.count);
        alignas(32) float first_pairs[EFFECT_GROUP_DECKS][2 * kSpan + 8], second_pairs[EFFECT_GROUP_DECKS][2 * kSpan + 8];
        const int spans = (frames + kSpan - 1) / kSpan;
        for (int s = 0; s <= spans; ++s) {
            const int first_n = s < spans ? std::min(kSpan, frames - s * kSpan) : 0;
            const int second_n = s > 0 ? std::min(kSpan, frames - (s - 1) * kSpan) : 0;
            const int first_start = first_n > 0 ? s * kSpan : 0, second_start = second_n > 0 ? (s - 1) * kSpan : 0;
            const int both = std::min(first_n, second_n);
            for (int i = 0; i < both; ++i) {
                store_pairs(first_pairs, i, step(first, load_lanes(rows, first_start + i)));
                store_pairs(second_pairs, i, step(second, load_lanes(rows, second_start + i)));
            }
            for (int i = both; i < first_n; ++i) store_pairs(first_pairs, i, step(first, load_lanes(rows, first_start + i)));
            for (int i = both; i < second_n; ++i)
                store_pairs(second_pairs, i, step(second, load_lanes(rows, second_start + i)));
            for (int k = 0; k < rows.count && first_n > 0; ++k)
                firsts[k]->finish_span(first_pairs[k], rows.left[k] + first_start, rows.right[k] + first_start, first_n);
            for (int k = 0; k < rows.count && second_n > 0; ++k)
                seconds[k]->finish_span(second_pairs[k], rows.left[k] + second_start, rows.right[k] + second_start,
                                        second_n);
        }
        store_envelopes(first, firsts, rows.count);
        store_envelopes(second, seconds, rows.count);
    }
#endif

private:
    /// The rows a span at a time: the envelopes (left and right side by side, as `envelopes_of`
    /// works them out), then the gains of the whole span, then the gains applied.
    template <typename Envelopes>
    void process_spans(float* left, float* right, int frames, Envelopes&& envelopes_of) noexcept {
        const float exponent = ratio_inverse_ - 1.0f;
        for (int done = 0; done < frames; done += kSpan) {
            const int n = std::min(kSpan, frames - done);
            float* l = left + done;
            float* r = right + done;
            alignas(16) float pairs[2 * kSpan + 4];
            envelopes_of(l, r, n, pairs);
            gains(pairs, 2 * n, exponent);
            apply(pairs, l, r, n);
        }
    }
    static constexpr int kSpan = 256;  // samples worked on together

    /// The rest of a span once its envelopes are in `pairs`: their gains, applied to the rows.
    void finish_span(float* pairs, float* left, float* right, int n) const noexcept {
        gains(pairs, 2 * n, ratio_inverse_ - 1.0f);
        apply(pairs, left, right, n);
    }

#if ZENTAVO_WIDE_REGISTERS
    ZENTAVO_WIDE static GroupEnvelopes load_envelopes(BlockCompressor* const* stages, int count) noexcept {
        alignas(32) float attack[8] = {}, release[8] = {}, y[8] = {};
        for (int k = 0; k < count; ++k) {
            attack[2 * k] = attack[2 * k + 1] = stages[k]->attack_cte_;
            release[2 * k] = release[2 * k + 1] = stages[k]->release_cte_;
            y[2 * k] = stages[k]->envelope_[0];
            y[2 * k + 1] = stages[k]->envelope_[1];
        }
        return {_mm256_load_ps(attack), _mm256_load_ps(release), _mm256_load_ps(y)};
    }
    ZENTAVO_WIDE static void store_envelopes(const GroupEnvelopes& e, BlockCompressor* const* stages, int count) noexcept {
        alignas(32) float y[8];
        _mm256_store_ps(y, e.y);
        for (int k = 0; k < count; ++k) stages[k]->envelope_ = {y[2 * k], y[2 * k + 1]};
    }
    /// One sample of every lane's envelope, the operations of envelopes_fed; returns the envelopes.
    ZENTAVO_WIDE static __m256 step(GroupEnvelopes& e, __m256 x) noexcept {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 a = _mm256_and_ps(x, magnitude);
        const __m256 rising = _mm256_cmp_ps(a, e.y, _CMP_GT_OS);
        const __m256 cte = _mm256_or_ps(_mm256_and_ps(rising, e.attack), _mm256_andnot_ps(rising, e.release));
        e.y = _mm256_add_ps(a, _mm256_mul_ps(cte, _mm256_sub_ps(e.y, a)));
        return e.y;
    }
    /// The envelopes of sample i into each stage's pairs.
    ZENTAVO_WIDE static void store_pairs(float (*pairs)[2 * kSpan + 8], int i, __m256 y) noexcept {
        const __m128 low = _mm256_castps256_ps128(y), high = _mm256_extractf128_ps(y, 1);
        _mm_storel_pi(reinterpret_cast<__m64*>(pairs[0] + 2 * i), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(pairs[1] + 2 * i), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(pairs[2] + 2 * i), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(pairs[3] + 2 * i), high);
    }
#endif

    static void apply(const float* pairs, float* left, float* right, int n) noexcept {
        for (int i = 0; i < n; ++i) {
            left[i] = pairs[2 * i] * left[i];
            right[i] = pairs[2 * i + 1] * right[i];
        }
    }

#if defined(__SSE2__)
    /// envelopes() of two compressors over n samples each, in one register: lanes 0 and 1 the
    /// first's left and right, lanes 2 and 3 the second's.
    static void envelopes_in_series(BlockCompressor& first, BlockCompressor& second, const float* first_left,
                                    const float* first_right, const float* second_left, const float* second_right,
                                    int n, float* first_pairs, float* second_pairs) noexcept {
        if (n <= 0) return;
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 attack = _mm_setr_ps(first.attack_cte_, first.attack_cte_, second.attack_cte_, second.attack_cte_);
        const __m128 release =
            _mm_setr_ps(first.release_cte_, first.release_cte_, second.release_cte_, second.release_cte_);
        __m128 y = _mm_setr_ps(first.envelope_[0], first.envelope_[1], second.envelope_[0], second.envelope_[1]);
        for (int i = 0; i < n; ++i) {
            const __m128 low = _mm_unpacklo_ps(_mm_load_ss(first_left + i), _mm_load_ss(first_right + i));
            const __m128 high = _mm_unpacklo_ps(_mm_load_ss(second_left + i), _mm_load_ss(second_right + i));
            const __m128 a = _mm_and_ps(_mm_movelh_ps(low, high), magnitude);
            const __m128 rising = _mm_cmpgt_ps(a, y);
            const __m128 cte = _mm_or_ps(_mm_and_ps(rising, attack), _mm_andnot_ps(rising, release));
            y = _mm_add_ps(a, _mm_mul_ps(cte, _mm_sub_ps(y, a)));
            _mm_storel_pi(reinterpret_cast<__m64*>(first_pairs + 2 * i), y);
            _mm_storeh_pi(reinterpret_cast<__m64*>(second_pairs + 2 * i), y);
        }
        alignas(16) float last[4];
        _mm_store_ps(last, y);
        first.envelope_ = {last[0], last[1]};
        second.envelope_ = {last[2], last[3]};
    }
#endif

    /// pairs[2 i] and pairs[2 i + 1]: the envelope of left[i] and right[i], each
    /// y = |x| + (|x| > y ? attack : release) * (y - |x|) from the one before.
    void envelopes(float* left, float* right, int n, float* pairs) noexcept {
#if defined(__SSE2__)
        envelopes_fed(left, right, n, pairs, [](const float* l, const float* r) noexcept {
            return _mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r));
        });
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

#if defined(__SSE2__)
    /// envelopes() of the samples that feed(left + i, right + i) hands over one by one.
    template <typename Feed> void envelopes_fed(float* left, float* right, int n, float* pairs, Feed&& feed) noexcept {
        // Both channels in the low lanes of one register, the attack or release constant picked
        // by a mask rather than a branch that the signal makes unpredictable.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 attack = _mm_set1_ps(attack_cte_), release = _mm_set1_ps(release_cte_);
        __m128 y = _mm_setr_ps(envelope_[0], envelope_[1], 0.0f, 0.0f);
        for (int i = 0; i < n; ++i) {
            const __m128 a = _mm_and_ps(feed(left + i, right + i), magnitude);
            const __m128 rising = _mm_cmpgt_ps(a, y);
            const __m128 cte = _mm_or_ps(_mm_and_ps(rising, attack), _mm_andnot_ps(rising, release));
            y = _mm_add_ps(a, _mm_mul_ps(cte, _mm_sub_ps(y, a)));
            _mm_storel_pi(reinterpret_cast<__m64*>(pairs + 2 * i), y);
        }
        alignas(16) float last[4];
        _mm_store_ps(last, y);
        envelope_ = {last[0], last[1]};
    }
#endif

    /// Each of the `count` envelopes becomes its gain: 1 below the threshold, (envelope /
    /// threshold) ^ exponent from it up. The row holds room for a multiple of four values.
    void gains(float* row, int count, float exponent) const noexcept {
#if ZENTAVO_WIDE_REGISTERS
        if (wide_word_registers) {
            gains_wide(row, count, exponent);
            return;
        }
#endif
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

#if ZENTAVO_WIDE_REGISTERS
    /// gains() eight values at a time, lane by lane the same operations. A row holds at most
    /// 2 kSpan values, a multiple of eight, so its room holds the zeros that round it up.
    ZENTAVO_WIDE_WORDS void gains_wide(float* row, int count, float exponent) const noexcept {
        static_assert(kSpan % 4 == 0);
        for (int i = count; i < ((count + 7) & ~7); ++i) row[i] = 0.0f;  // below any threshold
        const __m256 threshold = _mm256_set1_ps(threshold_), threshold_inverse = _mm256_set1_ps(threshold_inverse_);
        const __m256 power = _mm256_set1_ps(exponent), one = _mm256_set1_ps(1.0f);
        const __m256 smallest = _mm256_set1_ps(std::numeric_limits<float>::min());
        for (int i = 0; i < count; i += 8) {
            const __m256 y = _mm256_loadu_ps(row + i);
            const __m256 below_threshold = _mm256_cmp_ps(y, threshold, _CMP_LT_OS);
            if (_mm256_movemask_ps(below_threshold) == 0xff) {
                _mm256_storeu_ps(row + i, one);  // all eight below the threshold (quiet passages, silence)
                continue;
            }
            const __m256 base = _mm256_max_ps(_mm256_mul_ps(y, threshold_inverse), smallest);
            const __m256 above = exp2_ps(_mm256_mul_ps(power, log2_ps(base)));
            _mm256_storeu_ps(row + i,
                             _mm256_or_ps(_mm256_and_ps(below_threshold, one), _mm256_andnot_ps(below_threshold, above)));
        }
    }
#endif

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
