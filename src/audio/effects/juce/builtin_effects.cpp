// The nine built-in effects. Apart from the delay (a line of its own), each computes what JUCE's
// own processor computes, sample for sample: the gain stage runs juce_dsp's processor; the
// filter bands, compressor, chorus, limiter and reverb run JUCE's algorithms (the same
// operations in the same order) rearranged to work a block at a time, since JUCE's per-sample
// loops (a modulo index per sample, a call per sample, one channel after the other) cost several
// times more. Two functions are worked out differently (dsp_math.h): the compressors' gain power
// (within a few parts in a million of std::pow's) and the chorus LFO's sine (the float nearest the
// sine, std::sin's but for a rare unit in the last place). Only values that would make a
// processor unstable are limited where they reach it (the stored value is kept).
#include "audio/effects/juce/builtin_effect.h"
#include "audio/effects/juce/dsp_math.h"
#include "rt/gain_ramp.h"
#include "rt/prefault.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace zentavo::audio {

bool BuiltinEffect::has(std::string_view name) const {
    return std::any_of(parameters_.begin(), parameters_.end(), [&](const Parameter& p) { return p.first == name; });
}

std::optional<double> BuiltinEffect::get(std::string_view name) const {
    for (const auto& [key, v] : parameters_)
        if (key == name) return v;
    return std::nullopt;
}

bool BuiltinEffect::set(std::string_view name, double new_value) {
    if (!std::isfinite(new_value)) return false;
    for (auto& [key, v] : parameters_) {
        if (key != name) continue;
        if (v == new_value) return false;
        v = new_value;
        publish(compute());
        return true;
    }
    return false;
}

void BuiltinEffect::settle() {
    jump_requested_.store(true, std::memory_order_relaxed);
    publish(compute());
}

void BuiltinEffect::publish(const DspValues& values) noexcept {
    const std::uint64_t start = sequence_.load(std::memory_order_relaxed);
    sequence_.store(start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < values.size(); ++i) mailbox_[i].store(values[i], std::memory_order_relaxed);
    sequence_.store(start + 2, std::memory_order_release);
}

bool BuiltinEffect::take_published(DspValues& values) noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before == applied_sequence_ || (before & 1) != 0) return false;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = mailbox_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) return false;  // torn: taken at the next block
    applied_sequence_ = before;
    return true;
}

void BuiltinEffect::take_settings() noexcept {
    DspValues values;
    if (take_published(values)) {
        apply(values);
        if (jump_requested_.exchange(false, std::memory_order_relaxed)) jump();
    }
}

void BuiltinEffect::process(float* left, float* right, int frames) noexcept {
    take_settings();
    process_block(left, right, frames);
}

namespace {

using juce::dsp::AudioBlock;
using juce::dsp::ProcessContextReplacing;
using juce::dsp::ProcessSpec;

ProcessSpec stereo_spec(double sample_rate) {
    return ProcessSpec{sample_rate, static_cast<juce::uint32>(EFFECT_MAX_BLOCK_FRAMES), 2};
}

/// Runs a juce_dsp processor over two channel rows (the block refers to the local pointer array).
template <typename Processor> void run_stereo(Processor& processor, float* left, float* right, int frames) noexcept {
    float* channels[2] = {left, right};
    AudioBlock<float> block(channels, 2, static_cast<std::size_t>(frames));
    processor.process(ProcessContextReplacing<float>(block));
}

/// A feedback of magnitude 1 or more makes a recirculating delay grow without bound.
double stable_feedback(double feedback) { return std::clamp(feedback, -0.99, 0.99); }

// ---------------------------------------------------------------------------------------------
class FilterBand final : public BuiltinEffect {
public:
    FilterBand(BuiltinEffectKind kind, double rate, double cutoff, double q)
        : BuiltinEffect(kind, rate, {{"cutoff_frequency_hz", cutoff}, {"q", q}, {"gain_db", 0.0}}) {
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
        switch (kind_) {
        case BuiltinEffectKind::LowShelf:
            made = Coefficients::makeLowShelf(sample_rate_, static_cast<float>(cutoff), static_cast<float>(q), gain);
            break;
        case BuiltinEffectKind::HighShelf:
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
    /// process_block calls in turn.
    static void process_three(FilterBand& first, FilterBand& second, FilterBand& third, float* left, float* right,
                              int frames) noexcept {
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
        for (; i < frames; ++i) {
            __m128 in = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
            for (int k = 0; k < 3; ++k) {
                const __m128 out = _mm_add_ps(_mm_mul_ps(in, vb0[k]), v1[k]);
                v1[k] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(in, vb1[k]), _mm_mul_ps(out, va1[k])), v2[k]);
                v2[k] = _mm_sub_ps(_mm_mul_ps(in, vb2[k]), _mm_mul_ps(out, va2[k]));
                in = out;
            }
            _mm_store_ss(left + i, in);
            _mm_store_ss(right + i, _mm_shuffle_ps(in, in, _MM_SHUFFLE(1, 1, 1, 1)));
        }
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
    }

private:
    /// juce::dsp::util::snapToZero for a float.
    static float snap_to_zero(float x) noexcept { return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f; }

    std::array<float, 5> coefficients_{};
    std::array<std::array<float, 2>, 2> state_{};  // per channel: the two state values
};

// ---------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------
class CompressorEffect final : public BuiltinEffect {
public:
    explicit CompressorEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Compressor, rate,
                        {{"threshold_db", -20.0}, {"ratio", 4.0}, {"attack_ms", 5.0}, {"release_ms", 50.0}}) {
        compressor_.prepare(rate);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        compressor_.process(left, right, frames);
    }
    DspValues compute() const override {
        // A ratio below 1 is an expander with a gain that grows without bound (1/0 at 0).
        return {value("threshold_db"), std::max(value("ratio"), 1.0), std::max(value("attack_ms"), 0.0),
                std::max(value("release_ms"), 0.0)};
    }
    void apply(const DspValues& v) noexcept override {
        compressor_.set(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                        static_cast<float>(v[3]));
    }

private:
    BlockCompressor compressor_;
};

// ---------------------------------------------------------------------------------------------
/// juce::dsp::Chorus (a sine LFO moving a linearly interpolated delay line around its centre
/// delay, the line's output fed back negated into its input, and a linear dry/wet mix, each
/// setting ramped over 50 ms as JUCE ramps it) with the same constants and operations in the
/// same order, so that every sample comes out as juce::dsp::Chorus computes it (but for the LFO's
/// sine, see sine_block). JUCE steps its
/// line one sample at a time through calls that wrap both positions with a division each; here
/// the LFO's delays are worked out for the whole block first and each channel then walks a plain
/// ring of the same length.
class BlockChorus {
public:
    void prepare(double sample_rate) {
        sample_rate_ = sample_rate;
        osc_sample_rate_ = static_cast<float>(sample_rate);
        // The longest delay the LFO reaches: 20 ms * depth 1 * 0.5 around a centre of 100 ms.
        const auto longest = std::ceil((kMaxModulation * kMaxDepth * kOscVolumeMultiplier + kMaxCentreDelayMs) *
                                       sample_rate / 1000.0);
        size_ = std::max(4, static_cast<int>(longest) + 1);
        line_.assign(2 * static_cast<std::size_t>(size_), 0.0f);
        delays_.assign(EFFECT_MAX_BLOCK_FRAMES, 0.0f);
        wet_ramp_.assign(EFFECT_MAX_BLOCK_FRAMES, 0.0f);
        dry_ramp_.assign(EFFECT_MAX_BLOCK_FRAMES, 0.0f);
        feedback_ramp_.assign(2 * static_cast<std::size_t>(EFFECT_MAX_BLOCK_FRAMES), 0.0f);
        update();
        write_ = 0;
        last_ = {0.0f, 0.0f};
        phase_ = 0.0f;
        for (auto* value : {&frequency_, &osc_volume_, &dry_volume_, &wet_volume_, &feedback_volume_[0],
                            &feedback_volume_[1]})
            value->reset(sample_rate, 0.05);
    }

    void set(float rate, float depth, float centre_delay_ms, float feedback, float mix) noexcept {
        rate_ = rate;
        depth_ = depth;
        centre_delay_ = std::clamp(centre_delay_ms, 1.0f, kMaxCentreDelayMs);
        feedback_ = feedback;
        mix_ = std::clamp(mix, 0.0f, 1.0f);
        update();
    }

    void process(float* left, float* right, int frames) noexcept {
        const auto n = static_cast<std::size_t>(frames);
        float* delays = delays_.data();
        lfo(delays, n);
        // The delay in samples, as juce::dsp::DelayLine::setDelay limits it.
        const auto upper = static_cast<float>(size_ - 1);
        std::size_t i = 0;
#if defined(__SSE2__)
        {
            // Four at a time, the same operations (the milliseconds to samples in double).
            const __m128 modulation = _mm_set1_ps(kMaxModulation), centre = _mm_set1_ps(centre_delay_);
            const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), top = _mm_set1_ps(upper);
            const __m128d rate = _mm_set1_pd(sample_rate_), thousand = _mm_set1_pd(1000.0);
            for (; i + 4 <= n; i += 4) {
                // max(lfo, 1) is std::max(1, lfo) for every value the LFO gives (both keep 1 for NaN).
                const __m128 lfo = _mm_max_ps(_mm_add_ps(_mm_mul_ps(modulation, _mm_loadu_ps(delays + i)), centre), one);
                const __m128 low = _mm_cvtpd_ps(_mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(lfo), rate), thousand));
                const __m128 high = _mm_cvtpd_ps(_mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(lfo, lfo)), rate), thousand));
                _mm_storeu_ps(delays + i, _mm_min_ps(_mm_max_ps(_mm_movelh_ps(low, high), zero), top));
            }
        }
#endif
        for (; i < n; ++i) {
            const float lfo = std::max(1.0f, kMaxModulation * delays[i] + centre_delay_);
            delays[i] = std::clamp(static_cast<float>(lfo * sample_rate_ / 1000.0), 0.0f, upper);
        }
        const bool wet_ramps = wet_volume_.isSmoothing(), dry_ramps = dry_volume_.isSmoothing();
        if (wet_ramps || dry_ramps) {
            for (std::size_t i = 0; i < n; ++i) wet_ramp_[i] = wet_volume_.getNextValue();
            for (std::size_t i = 0; i < n; ++i) dry_ramp_[i] = dry_volume_.getNextValue();
        }
        // Each channel's feedback, side by side: a ramping one sample by sample, a steady one at
        // its value.
        const bool feedback_ramps = feedback_volume_[0].isSmoothing() || feedback_volume_[1].isSmoothing();
        if (feedback_ramps) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                auto& feedback = feedback_volume_[ch];
                if (feedback.isSmoothing()) {
                    for (std::size_t i = 0; i < n; ++i) feedback_ramp_[2 * i + ch] = feedback.getNextValue();
                } else {
                    for (std::size_t i = 0; i < n; ++i) feedback_ramp_[2 * i + ch] = feedback.getTargetValue();
                }
            }
        }
        const float steady_feedback[2] = {feedback_volume_[0].getTargetValue(), feedback_volume_[1].getTargetValue()};
        if (wet_ramps || dry_ramps) {
            run_lines(left, right, n, feedback_ramps ? feedback_ramp_.data() : nullptr, steady_feedback,
                      wet_ramp_.data(), 0.0f, dry_ramp_.data(), 0.0f);
        } else {
            run_lines(left, right, n, feedback_ramps ? feedback_ramp_.data() : nullptr, steady_feedback, nullptr,
                      wet_volume_.getTargetValue(), nullptr, dry_volume_.getTargetValue());
        }
        write_ = (write_ + static_cast<int>(n)) % size_;
    }

private:
    static constexpr float kMaxDepth = 1.0f, kMaxCentreDelayMs = 100.0f, kOscVolumeMultiplier = 0.5f,
                           kMaxModulation = 20.0f;

    void update() noexcept {
        frequency_.setTargetValue(rate_);
        osc_volume_.setTargetValue(depth_ * kOscVolumeMultiplier);
        dry_volume_.setTargetValue(1.0f - mix_);
        wet_volume_.setTargetValue(mix_);
        for (auto& volume : feedback_volume_) volume.setTargetValue(feedback_);
    }

    /// juce::dsp::Oscillator with a sine, times the depth: the LFO's value for each sample.
    void lfo(float* out, std::size_t n) noexcept {
        constexpr float pi = juce::MathConstants<float>::pi;
        const float base_increment = juce::MathConstants<float>::twoPi / osc_sample_rate_;
        float phase = phase_;
        if (frequency_.isSmoothing()) {
            for (std::size_t i = 0; i < n; ++i) out[i] = advance(phase, base_increment * frequency_.getNextValue()) - pi;
        } else {
            const float increment = base_increment * frequency_.getNextValue();
            for (std::size_t i = 0; i < n; ++i) out[i] = advance(phase, increment) - pi;
        }
        phase_ = phase;
        sine_block(out, out, n);  // the float nearest each sine (std::sin rounds a rare one the other way)
        if (!osc_volume_.isSmoothing()) {
            const float volume = osc_volume_.getTargetValue();
            for (std::size_t i = 0; i < n; ++i) out[i] *= volume;
        } else {
            for (std::size_t i = 0; i < n; ++i) out[i] *= osc_volume_.getNextValue();
        }
    }

    /// juce::dsp::Phase::advance: the phase before the step, which wraps below 2 pi.
    static float advance(float& phase, float increment) noexcept {
        const float last = phase;
        float next = last + increment;
        while (next >= juce::MathConstants<float>::twoPi) next -= juce::MathConstants<float>::twoPi;
        phase = next;
        return last;
    }

    /// Both channels through their lines, side by side (the line holds left and right values in
    /// pairs): in - fed-back output goes in, the delayed value comes out, and out = delayed * wet
    /// + in * dry, each channel on its own. The ring's write position steps forward; a delay of
    /// d samples reads the values written d and d + 1 samples before (the same slots, modulo the
    /// line's length, that JUCE's backward-walking line reads). `feedback` holds a pair per
    /// sample, or is null for the steady pair.
    void run_lines(float* left, float* right, std::size_t n, const float* feedback, const float (&steady_feedback)[2],
                   const float* wet_ramp, float wet_value, const float* dry_ramp, float dry_value) noexcept {
        float* line = line_.data();
        const int size = size_;
        const float* delays = delays_.data();
        int write = write_;
#if defined(__SSE2__)
        __m128 last = _mm_setr_ps(last_[0], last_[1], 0.0f, 0.0f);
        const __m128 steady = _mm_setr_ps(steady_feedback[0], steady_feedback[1], 0.0f, 0.0f);
        const __m128 zero = _mm_setzero_ps();
        for (std::size_t i = 0; i < n; ++i) {
            const __m128 input = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
            _mm_storel_pi(reinterpret_cast<__m64*>(line + 2 * write), _mm_sub_ps(input, last));
            const float delay = delays[i];
            const int whole = static_cast<int>(delay);  // floor: the delay is never negative
            const float fraction = delay - static_cast<float>(whole);
            int first = write - whole;
            if (first < 0) first += size;
            int second = first - 1;
            if (second < 0) second += size;
            const __m128 value1 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(line + 2 * first));
            const __m128 value2 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(line + 2 * second));
            const __m128 output = _mm_add_ps(value1, _mm_mul_ps(_mm_set1_ps(fraction), _mm_sub_ps(value2, value1)));
            last = _mm_mul_ps(output, feedback ? _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(feedback + 2 * i)) : steady);
            const __m128 wet = _mm_set1_ps(wet_ramp ? wet_ramp[i] : wet_value);
            const __m128 dry = _mm_set1_ps(dry_ramp ? dry_ramp[i] : dry_value);
            const __m128 out = _mm_add_ps(_mm_mul_ps(output, wet), _mm_mul_ps(input, dry));
            _mm_store_ss(left + i, out);
            _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
            write = write + 1 == size ? 0 : write + 1;
        }
        alignas(16) float lasts[4];
        _mm_store_ps(lasts, last);
        last_ = {lasts[0], lasts[1]};
#else
        float* channels[2] = {left, right};
        for (std::size_t i = 0; i < n; ++i) {
            const float delay = delays[i];
            const int whole = static_cast<int>(delay);
            const float fraction = delay - static_cast<float>(whole);
            int first = write - whole;
            if (first < 0) first += size;
            int second = first - 1;
            if (second < 0) second += size;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const float input = channels[ch][i];
                line[2 * write + ch] = input - last_[ch];
                const float value1 = line[2 * first + ch];
                const float value2 = line[2 * second + ch];
                const float output = value1 + fraction * (value2 - value1);
                last_[ch] = output * (feedback ? feedback[2 * i + ch] : steady_feedback[ch]);
                const float wet = wet_ramp ? wet_ramp[i] : wet_value;
                const float dry = dry_ramp ? dry_ramp[i] : dry_value;
                channels[ch][i] = output * wet + input * dry;
            }
            write = write + 1 == size ? 0 : write + 1;
        }
#endif
    }

    double sample_rate_ = 44100.0;
    float osc_sample_rate_ = 44100.0f;
    float rate_ = 1.0f, depth_ = 0.25f, feedback_ = 0.0f, mix_ = 0.5f, centre_delay_ = 7.0f;
    juce::SmoothedValue<float> frequency_{440.0f}, osc_volume_, dry_volume_, wet_volume_;
    std::array<juce::SmoothedValue<float>, 2> feedback_volume_;
    float phase_ = 0.0f;
    std::vector<float> line_;  // left and right value of each slot, side by side
    int size_ = 4;
    int write_ = 0;
    std::array<float, 2> last_{};
    std::vector<float> delays_, wet_ramp_, dry_ramp_;
    std::vector<float> feedback_ramp_;  // left and right, side by side
};

class ChorusEffect final : public BuiltinEffect {
public:
    explicit ChorusEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Chorus, rate,
                        {{"rate_hz", 1.0}, {"depth", 0.25}, {"centre_delay_ms", 7.0}, {"feedback", 0.0}, {"mix", 0.5}}) {
        chorus_.prepare(rate);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        chorus_.process(left, right, frames);
    }
    DspValues compute() const override {
        return {value("rate_hz"), value("depth"), value("centre_delay_ms"), stable_feedback(value("feedback")),
                value("mix")};
    }
    void apply(const DspValues& v) noexcept override {
        chorus_.set(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                    static_cast<float>(v[3]), static_cast<float>(v[4]));
    }

private:
    BlockChorus chorus_;
};

// ---------------------------------------------------------------------------------------------
/// juce::Reverb's algorithm (eight damped comb filters in parallel, then four all-pass filters in
/// series, per channel; the same tunings, smoothing and operations in the same order, so every
/// sample comes out as juce::Reverb computes it), run a block at a time: each filter walks its
/// line over a stretch of the block with a pointer instead of stepping a modulo index per sample,
/// and the sixteen comb filters of a stretch run side by side.
class BlockReverb {
public:
    struct Parameters {
        float room_size = 0.5f, damping = 0.5f, wet_level = 0.33f, dry_level = 0.4f, width = 1.0f;
    };

    BlockReverb() { set_parameters(Parameters{}); }

    void set_sample_rate(double sample_rate) {
        static constexpr int comb_tunings[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};  // at 44100 Hz
        static constexpr int all_pass_tunings[kAllPasses] = {556, 441, 341, 225};
        constexpr int stereo_spread = 23;
        const int rate = static_cast<int>(sample_rate);
        for (int j = 0; j < kCombs; ++j) {
            combs_[0][j].set_size(std::max(1, (rate * comb_tunings[j]) / 44100));
            combs_[1][j].set_size(std::max(1, (rate * (comb_tunings[j] + stereo_spread)) / 44100));
        }
        for (int j = 0; j < kAllPasses; ++j) {
            all_passes_[0][j].set_size(std::max(1, (rate * all_pass_tunings[j]) / 44100));
            all_passes_[1][j].set_size(std::max(1, (rate * (all_pass_tunings[j] + stereo_spread)) / 44100));
        }
        constexpr double smooth_seconds = 0.01;
        for (auto* value : {&damping_, &feedback_, &dry_gain_, &wet_gain1_, &wet_gain2_})
            value->reset(sample_rate, smooth_seconds);
    }

    void set_parameters(const Parameters& p) noexcept {
        const float wet = p.wet_level * 3.0f;
        dry_gain_.setTargetValue(p.dry_level * 2.0f);
        wet_gain1_.setTargetValue(0.5f * wet * (1.0f + p.width));
        wet_gain2_.setTargetValue(0.5f * wet * (1.0f - p.width));
        damping_.setTargetValue(p.damping * 0.4f);
        feedback_.setTargetValue(p.room_size * 0.28f + 0.7f);
    }

    void process(float* left, float* right, int frames) noexcept {
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, kPiece);
            process_piece(left + done, right + done, n);
            done += n;
        }
    }

private:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    static constexpr int kPiece = 256;
    static constexpr float kInputGain = 0.015f;

    /// x += 0.1f; x -= 0.1f: juce::Reverb's guard against denormal values, kept for its rounding.
    static float undenormalise(float x) noexcept {
        x += 0.1f;
        x -= 0.1f;
        return x;
    }

    struct Line {
        std::vector<float> buffer;
        int index = 0;
        float last = 0.0f;  // comb filters: the damping filter's state
        void set_size(int size) {
            buffer.assign(static_cast<std::size_t>(size), 0.0f);
            index = 0;
            last = 0.0f;
        }
        int size() const noexcept { return static_cast<int>(buffer.size()); }
    };

#if defined(__SSE2__)
    template <int m> static __m128 lane(__m128 v) noexcept { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(m, m, m, m)); }
    static __m128 undenormalise(__m128 x) noexcept {
        const __m128 tenth = _mm_set1_ps(0.1f);
        return _mm_sub_ps(_mm_add_ps(x, tenth), tenth);
    }

    /// The comb filters over the first multiple of four samples of a stretch, four filters by
    /// four samples at a time, with the scalar loop's operations lane by lane; returns the
    /// samples done. Each group of four filters (two per channel) carries its damping state from
    /// sample to sample; the four groups step side by side, so that one group's chain of
    /// operations runs while the others' wait on theirs.
    static int comb_stretch_sse(float* (&read)[2][kCombs], float (&last)[2][kCombs], const float* input,
                                const float* damp, const float* undamp, const float* feedback, float* out_left,
                                float* out_right, int stretch) noexcept {
        constexpr int kGroups = 4;  // group q: channel q / 2, filters 4 * (q % 2) to 4 * (q % 2) + 3
        float* const outs[2] = {out_left, out_right};
        __m128 states[kGroups];
        for (int q = 0; q < kGroups; ++q) states[q] = _mm_loadu_ps(&last[q / 2][4 * (q % 2)]);
        int k = 0;
        for (; k + 4 <= stretch; k += 4) {
            // Rows: one filter's four samples, read before any is written back.
            __m128 samples[kGroups][4];
            for (int q = 0; q < kGroups; ++q) {
                float* const* lines = &read[q / 2][4 * (q % 2)];
                if ((k & 15) == 0) {
                    // Sixteen lines walk at once, more than the hardware's stream detection
                    // follows: ask for each one's next cache lines ahead.
                    for (int j = 0; j < 4; ++j) _mm_prefetch(reinterpret_cast<const char*>(lines[j] + k + 64), _MM_HINT_T0);
                }
                for (int j = 0; j < 4; ++j) samples[q][j] = _mm_loadu_ps(lines[j] + k);
            }
            // Each channel's outputs, added in the filters' order.
            for (int c = 0; c < 2; ++c) {
                __m128 sum = _mm_setzero_ps();
                for (int g = 0; g < 2; ++g)
                    for (int j = 0; j < 4; ++j) sum = _mm_add_ps(sum, samples[2 * c + g][j]);
                _mm_storeu_ps(outs[c] + k, sum);
            }
            for (int q = 0; q < kGroups; ++q) {
                _MM_TRANSPOSE4_PS(samples[q][0], samples[q][1], samples[q][2], samples[q][3]);  // one sample of four filters
            }
            const __m128 in4 = _mm_loadu_ps(input + k);
            const __m128 damp4 = _mm_loadu_ps(damp + k);
            const __m128 undamp4 = _mm_loadu_ps(undamp + k);
            const __m128 feedback4 = _mm_loadu_ps(feedback + k);
            const auto step = [&](auto m) noexcept {
                constexpr int lane_index = decltype(m)::value;
                const __m128 in = lane<lane_index>(in4), damping = lane<lane_index>(damp4);
                const __m128 undamping = lane<lane_index>(undamp4), feeding = lane<lane_index>(feedback4);
                for (int q = 0; q < kGroups; ++q) {
                    states[q] = undenormalise(
                        _mm_add_ps(_mm_mul_ps(samples[q][lane_index], undamping), _mm_mul_ps(states[q], damping)));
                    samples[q][lane_index] = undenormalise(_mm_add_ps(in, _mm_mul_ps(states[q], feeding)));
                }
            };
            step(std::integral_constant<int, 0>{});
            step(std::integral_constant<int, 1>{});
            step(std::integral_constant<int, 2>{});
            step(std::integral_constant<int, 3>{});
            for (int q = 0; q < kGroups; ++q) {
                _MM_TRANSPOSE4_PS(samples[q][0], samples[q][1], samples[q][2], samples[q][3]);
                float* const* lines = &read[q / 2][4 * (q % 2)];
                for (int j = 0; j < 4; ++j) _mm_storeu_ps(lines[j] + k, samples[q][j]);
            }
        }
        for (int q = 0; q < kGroups; ++q) _mm_storeu_ps(&last[q / 2][4 * (q % 2)], states[q]);
        return k;
    }
#endif

    void process_piece(float* left, float* right, int n) noexcept {
        float input[kPiece], damp[kPiece], undamp[kPiece], feedback[kPiece];
        float dry[kPiece], wet1[kPiece], wet2[kPiece];
        float out[2][kPiece];
        for (int i = 0; i < n; ++i) input[i] = (left[i] + right[i]) * kInputGain;
        // Each setting's value for every sample (a steady one fills the row at once).
        const auto ramp = [n](juce::SmoothedValue<float>& value, float* row) noexcept {
            if (value.isSmoothing()) {
                for (int i = 0; i < n; ++i) row[i] = value.getNextValue();
            } else {
                std::fill(row, row + n, value.getTargetValue());
            }
        };
        ramp(damping_, damp);
        for (int i = 0; i < n; ++i) undamp[i] = 1.0f - damp[i];
        ramp(feedback_, feedback);
        ramp(dry_gain_, dry);
        ramp(wet_gain1_, wet1);
        ramp(wet_gain2_, wet2);
        // Comb filters: in stretches over which no line wraps, all sixteen step together; each
        // channel's outputs are added in the filters' order, as juce::Reverb adds them, and
        // written to out (the stretches cover every sample).
        for (int i = 0; i < n;) {
            int stretch = n - i;
            for (auto& channel : combs_)
                for (const Line& line : channel) stretch = std::min(stretch, line.size() - line.index);
            float* read[2][kCombs];
            float last[2][kCombs];
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < kCombs; ++j) {
                    read[c][j] = combs_[c][j].buffer.data() + combs_[c][j].index;
                    last[c][j] = combs_[c][j].last;
                }
            int k = 0;
#if defined(__SSE2__)
            k = comb_stretch_sse(read, last, input + i, damp + i, undamp + i, feedback + i, out[0] + i, out[1] + i,
                                 stretch);
#endif
            for (; k < stretch; ++k) {
                const int s = i + k;
                float sum[2] = {0.0f, 0.0f};
                for (int j = 0; j < kCombs; ++j) {
                    for (int c = 0; c < 2; ++c) {
                        const float output = read[c][j][k];
                        last[c][j] = undenormalise(output * undamp[s] + last[c][j] * damp[s]);
                        read[c][j][k] = undenormalise(input[s] + last[c][j] * feedback[s]);
                        sum[c] += output;
                    }
                }
                out[0][s] = sum[0];
                out[1][s] = sum[1];
            }
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < kCombs; ++j) {
                    Line& line = combs_[c][j];
                    line.last = last[c][j];
                    line.index += stretch;
                    if (line.index == line.size()) line.index = 0;
                }
            i += stretch;
        }
        // All-pass filters in series, each over the whole piece.
        for (int c = 0; c < 2; ++c) {
            float* x = out[c];
            for (Line& line : all_passes_[c]) {
                for (int i = 0; i < n;) {
                    const int stretch = std::min(n - i, line.size() - line.index);
                    float* buffer = line.buffer.data() + line.index;
                    int k = 0;
#if defined(__SSE2__)
                    // Four samples at a time: within a stretch no slot of the line is read after
                    // it is written, so the samples are independent (the same operations).
                    const __m128 half = _mm_set1_ps(0.5f);
                    for (; k + 4 <= stretch; k += 4) {
                        const __m128 buffered = _mm_loadu_ps(buffer + k);
                        const __m128 in = _mm_loadu_ps(x + i + k);
                        _mm_storeu_ps(buffer + k, undenormalise(_mm_add_ps(in, _mm_mul_ps(buffered, half))));
                        _mm_storeu_ps(x + i + k, _mm_sub_ps(buffered, in));
                    }
#endif
                    for (; k < stretch; ++k) {
                        const float buffered = buffer[k];
                        const float in = x[i + k];
                        buffer[k] = undenormalise(in + buffered * 0.5f);
                        x[i + k] = buffered - in;
                    }
                    line.index += stretch;
                    if (line.index == line.size()) line.index = 0;
                    i += stretch;
                }
            }
        }
        for (int i = 0; i < n; ++i) {
            const float out_left = out[0][i];
            const float out_right = out[1][i];
            left[i] = out_left * wet1[i] + out_right * wet2[i] + left[i] * dry[i];
            right[i] = out_right * wet1[i] + out_left * wet2[i] + right[i] * dry[i];
        }
    }

    std::array<std::array<Line, kCombs>, 2> combs_;
    std::array<std::array<Line, kAllPasses>, 2> all_passes_;
    juce::SmoothedValue<float> damping_, feedback_, dry_gain_, wet_gain1_, wet_gain2_;
};

class ReverbEffect final : public BuiltinEffect {
public:
    explicit ReverbEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Reverb, rate,
                        {{"room_size", 0.5}, {"damping", 0.5}, {"wet_level", 0.33}, {"dry_level", 0.7}, {"width", 1.0}}) {
        reverb_.set_sample_rate(rate);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        reverb_.process(left, right, frames);
    }
    DspValues compute() const override {
        // The comb filters' feedback passes 1 for a room size above 1, and the damping filter's
        // pole leaves the unit circle outside 0..1.
        return {std::clamp(value("room_size"), 0.0, 1.0), std::clamp(value("damping"), 0.0, 1.0), value("wet_level"),
                value("dry_level"), value("width")};
    }
    void apply(const DspValues& v) noexcept override {
        BlockReverb::Parameters p;
        p.room_size = static_cast<float>(v[0]);
        p.damping = static_cast<float>(v[1]);
        p.wet_level = static_cast<float>(v[2]);
        p.dry_level = static_cast<float>(v[3]);
        p.width = static_cast<float>(v[4]);
        reverb_.set_parameters(p);
    }

private:
    BlockReverb reverb_;
};

// ---------------------------------------------------------------------------------------------
/// Delay line with feedback and a dry/wet mix: d = delayed(w), w = x + feedback * d,
/// y = (1 - mix) * x + mix * d, where w is delayed by delay_seconds (linear interpolation).
/// The line's storage is reserved for the longest delay at construction but only the part in use
/// is touched: the pages of a longer line are first written when a longer time is set.
class DelayEffect final : public BuiltinEffect {
public:
    static constexpr double initial_seconds = 2.0;
    static constexpr double max_capacity_seconds = 30.0;

    explicit DelayEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Delay, rate, {{"delay_seconds", 0.3}, {"feedback", 0.3}, {"mix", 0.3}}) {
        capacity_ = static_cast<std::size_t>(std::ceil(max_capacity_seconds * std::max(rate, 1.0))) + 2;
        for (auto& line : lines_) {
            // Mapped, not taken from the heap: the operating system hands out zero pages as they
            // are first used. (calloc may instead clear heap memory that a freed decode left,
            // writing and keeping the whole capacity of every line.)
            void* data = ::mmap(nullptr, capacity_ * sizeof(float), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED) throw std::bad_alloc();
            line = MappedLine(static_cast<float*>(data), capacity_);
        }
        length_ = std::min(capacity_, static_cast<std::size_t>(std::ceil(initial_seconds * std::max(rate, 1.0))) + 2);
        // The part in use is made resident now, off the audio thread: the mapping already holds
        // zeros, and one call to the system costs far less than a fault per page.
        for (auto& line : lines_) rt::prefault_for_writing(line.get(), length_ * sizeof(float));
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        float* channels[2] = {left, right};
        const float mix = mix_;
        const float dry = 1.0f - mix;
        const float delay = delay_samples_;
        const auto whole = static_cast<std::size_t>(delay);
        const float fraction = delay - static_cast<float>(whole);
        const std::size_t length = length_;
        const float feedback = feedback_;
        std::size_t write = write_;
        for (int ch = 0; ch < 2; ++ch) {
            float* data = channels[ch];
            float* line = lines_[static_cast<std::size_t>(ch)].get();
            write = write_;
            if (delay >= 1.0f) {
                // The read position a trails the write position by `whole` samples and b by one
                // more; both step with it, wrapping at the line's end.
                std::size_t a = (write + length - whole) % length;
                for (int i = 0; i < frames; ++i) {
                    const std::size_t b = a == 0 ? length - 1 : a - 1;
                    const float x = data[i];
                    const float d = line[a] + fraction * (line[b] - line[a]);
                    line[write] = x + feedback * d;
                    data[i] = dry * x + mix * d;
                    write = write + 1 == length ? 0 : write + 1;
                    a = a + 1 == length ? 0 : a + 1;
                }
            } else {
                for (int i = 0; i < frames; ++i) {
                    const float x = data[i];  // below one sample the input stands in for the delayed value
                    line[write] = x + feedback * x;
                    data[i] = dry * x + mix * x;
                    write = write + 1 == length ? 0 : write + 1;
                }
            }
        }
        write_ = write;
    }
    DspValues compute() const override {
        const double wanted = std::max(value("delay_seconds"), 0.0) * sample_rate_;
        return {std::min(wanted, static_cast<double>(capacity_ - 2)), stable_feedback(value("feedback")), value("mix")};
    }
    void apply(const DspValues& v) noexcept override {
        delay_samples_ = static_cast<float>(v[0]);
        const auto needed = static_cast<std::size_t>(std::ceil(v[0])) + 2;
        if (needed > length_) {
            // The line grows into storage that holds zeros: unrolled so the history stays in order.
            for (auto& line : lines_) {
                float* data = line.get();
                std::rotate(data, data + write_, data + length_);
            }
            write_ = length_;
            length_ = std::min(needed, capacity_);
        }
        feedback_ = static_cast<float>(v[1]);
        mix_ = static_cast<float>(v[2]);
    }

private:
    /// One channel's line, unmapped with the effect.
    class MappedLine {
    public:
        MappedLine() = default;
        MappedLine(float* data, std::size_t size) noexcept : data_(data), size_(size) {}
        MappedLine(const MappedLine&) = delete;
        MappedLine& operator=(const MappedLine&) = delete;
        MappedLine& operator=(MappedLine&& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            return *this;
        }
        ~MappedLine() {
            if (data_) ::munmap(data_, size_ * sizeof(float));
        }
        float* get() const noexcept { return data_; }

    private:
        float* data_ = nullptr;
        std::size_t size_ = 0;
    };
    std::array<MappedLine, 2> lines_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::size_t write_ = 0;
    float delay_samples_ = 0.0f;
    float feedback_ = 0.0f;
    float mix_ = 0.0f;
};

// ---------------------------------------------------------------------------------------------
/// juce::dsp::Limiter (a compressor at -10 dB, 4:1, then one at the threshold, 1000:1, a make-up
/// gain that ramps over 1 ms, and a clip to -1..1) over two block compressors; every sample comes
/// out as juce::dsp::Limiter computes it.
class LimiterEffect final : public BuiltinEffect {
public:
    explicit LimiterEffect(double rate)
        : BuiltinEffect(BuiltinEffectKind::Limiter, rate, {{"threshold_db", -1.0}, {"release_ms", 50.0}}) {
        first_stage_.prepare(rate);
        second_stage_.prepare(rate);
        update();
        output_volume_.reset(rate, 0.001);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        first_stage_.process(left, right, frames);
        second_stage_.process(left, right, frames);
        if (!output_volume_.isSmoothing()) {
            const float gain = output_volume_.getTargetValue();
            juce::FloatVectorOperations::multiply(left, gain, frames);
            juce::FloatVectorOperations::multiply(right, gain, frames);
        } else {
            for (int i = 0; i < frames; ++i) {
                const float gain = output_volume_.getNextValue();
                left[i] *= gain;
                right[i] *= gain;
            }
        }
        juce::FloatVectorOperations::clip(left, left, -1.0f, 1.0f, frames);
        juce::FloatVectorOperations::clip(right, right, -1.0f, 1.0f, frames);
    }
    DspValues compute() const override { return {value("threshold_db"), std::max(value("release_ms"), 0.0)}; }
    void apply(const DspValues& v) noexcept override {
        threshold_db_ = static_cast<float>(v[0]);
        release_ms_ = static_cast<float>(v[1]);
        update();
    }

private:
    void update() noexcept {
        first_stage_.set(-10.0f, 4.0f, 2.0f, 200.0f);
        second_stage_.set(threshold_db_, 1000.0f, 0.001f, release_ms_);
        const auto ratio_inverse = static_cast<float>(1.0 / 4.0);
        auto gain = static_cast<float>(std::pow(10.0, 10.0 * (1.0 - ratio_inverse) / 40.0));
        gain *= juce::Decibels::decibelsToGain(-threshold_db_, -100.0f);
        output_volume_.setTargetValue(gain);
    }

    BlockCompressor first_stage_, second_stage_;
    juce::SmoothedValue<float> output_volume_;
    float threshold_db_ = -10.0f;
    float release_ms_ = 100.0f;
};

// ---------------------------------------------------------------------------------------------
/// A moved gain ramps over rt::GAIN_RAMP_SECONDS; one set before the effect first runs, or
/// restored (settle), applies at once.
class GainEffect final : public BuiltinEffect {
public:
    explicit GainEffect(double rate) : BuiltinEffect(BuiltinEffectKind::Gain, rate, {{"gain_db", 0.0}}) {
        gain_.prepare(stereo_spec(rate));
        gain_.setRampDurationSeconds(rt::GAIN_RAMP_SECONDS);
        apply_now();
    }

protected:
    void process_block(float* left, float* right, int frames) noexcept override {
        run_stereo(gain_, left, right, frames);
        running_ = true;
    }
    DspValues compute() const override { return {value("gain_db")}; }
    void apply(const DspValues& v) noexcept override {
        gain_.setGainDecibels(static_cast<float>(v[0]));
        if (!running_) jump();
    }
    void jump() noexcept override { gain_.reset(); }

private:
    juce::dsp::Gain<float> gain_;
    bool running_ = false;  // audio side: a block has been processed
};

}  // namespace

bool BuiltinEffect::is_filter_band(BuiltinEffectKind kind) noexcept {
    return kind == BuiltinEffectKind::LowShelf || kind == BuiltinEffectKind::Peak || kind == BuiltinEffectKind::HighShelf;
}

void BuiltinEffect::process_filter_bands(BuiltinEffect& first, BuiltinEffect& second, BuiltinEffect& third,
                                         float* left, float* right, int frames) noexcept {
    for (BuiltinEffect* band : {&first, &second, &third}) band->take_settings();
    FilterBand::process_three(static_cast<FilterBand&>(first), static_cast<FilterBand&>(second),
                              static_cast<FilterBand&>(third), left, right, frames);
}

std::unique_ptr<BuiltinEffect> BuiltinEffect::make(BuiltinEffectKind kind, double sample_rate) {
    switch (kind) {
    case BuiltinEffectKind::LowShelf: return std::make_unique<FilterBand>(kind, sample_rate, 200.0, 0.707);
    case BuiltinEffectKind::Peak: return std::make_unique<FilterBand>(kind, sample_rate, 1000.0, 1.0);
    case BuiltinEffectKind::HighShelf: return std::make_unique<FilterBand>(kind, sample_rate, 8000.0, 0.707);
    case BuiltinEffectKind::Compressor: return std::make_unique<CompressorEffect>(sample_rate);
    case BuiltinEffectKind::Chorus: return std::make_unique<ChorusEffect>(sample_rate);
    case BuiltinEffectKind::Reverb: return std::make_unique<ReverbEffect>(sample_rate);
    case BuiltinEffectKind::Delay: return std::make_unique<DelayEffect>(sample_rate);
    case BuiltinEffectKind::Limiter: return std::make_unique<LimiterEffect>(sample_rate);
    case BuiltinEffectKind::Gain: return std::make_unique<GainEffect>(sample_rate);
    }
    return nullptr;
}

}  // namespace zentavo::audio
