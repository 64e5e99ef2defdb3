// The chorus.
#include "audio/effects/juce/builtin/chorus.h"
#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/dsp_math.h"

#include <vector>

namespace zentavo::audio {
namespace builtin {
namespace {

/// juce::dsp::Chorus (a sine LFO moving a linearly interpolated delay line around its centre
/// delay, the line's output fed back negated into its input, and a linear dry/wet mix, each
/// setting ramped over 50 ms as JUCE ramps it) with the same constants and operations in the
/// same order, so that every sample comes out as juce::dsp::Chorus computes it (but for the LFO's
/// sine, see sine_block). JUCE steps its
/// line one sample at a time through calls that wrap both positions with a division each; here
/// the LFO's delays are worked out for a piece of the block first and each channel then walks a plain
/// ring of the same length.
class BlockChorus {
public:
    void prepare(double sample_rate) {
        sample_rate_ = sample_rate;
        osc_sample_rate_ = static_cast<float>(sample_rate);
        // At a whole number of kilohertz (below 2^29 Hz) a delay of x ms, x * rate / 1000 in
        // double, is exactly x times the samples per millisecond (x * rate is exact, and so is
        // the quotient): rounded to float it is the float product of x and that whole number.
        const bool whole_khz = sample_rate >= 1000.0 && sample_rate < 536870912.0 &&
                               std::fmod(sample_rate, 1000.0) == 0.0;
        samples_per_ms_ = whole_khz ? static_cast<float>(sample_rate / 1000.0) : 0.0f;
        // The longest delay the LFO reaches: 20 ms * depth 1 * 0.5 around a centre of 100 ms.
        const auto longest = std::ceil((kMaxModulation * kMaxDepth * kOscVolumeMultiplier + kMaxCentreDelayMs) *
                                       sample_rate / 1000.0);
        size_ = std::max(4, static_cast<int>(longest) + 1);
        line_.assign(2 * static_cast<std::size_t>(size_ + 1), 0.0f);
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
        for (int done = 0; done < frames; done += kPiece)
            process_piece(left + done, right + done, static_cast<std::size_t>(std::min(kPiece, frames - done)));
    }

private:
    static constexpr float kMaxDepth = 1.0f, kMaxCentreDelayMs = 100.0f, kOscVolumeMultiplier = 0.5f,
                           kMaxModulation = 20.0f;
    /// Samples worked on together: the per-sample rows (delays, ramps) are this long and live on
    /// the stack, in the cache of the thread that runs the chorus, not in each chorus's memory.
    /// Every value is the same for any length of piece.
    static constexpr int kPiece = 256;

    void process_piece(float* left, float* right, std::size_t n) noexcept {
        float delays[kPiece], wet_ramp[kPiece], dry_ramp[kPiece];
        float feedback_ramp[2 * kPiece];  // left and right, side by side
        int first[kPiece];
        lfo(delays, n);
        // The delay in samples, as juce::dsp::DelayLine::setDelay limits it, and from it the
        // slots each sample reads (delays then holds the fraction between them): the ring's
        // write position w steps forward one slot a sample, and a delay of d samples reads the
        // values written d and d + 1 samples before (the same slots, modulo the line's length,
        // that JUCE's backward-walking line reads). first[i] is where the two slots' four values
        // start in the line (see line_).
        const auto upper = static_cast<float>(size_ - 1);
        const int size = size_;
        std::size_t i = 0;
        // The fewest and the most whole samples of delay in the piece.
        int fewest = std::numeric_limits<int>::max(), most = 0;
#if ZENTAVO_WIDE_REGISTERS
        if (wide_word_registers && samples_per_ms_ != 0.0f && size >= 8)
            i = slots_wide(delays, first, n, centre_delay_, samples_per_ms_, upper, size, write_, fewest, most);
#endif
#if defined(__SSE2__)
        {
            // Four at a time, the same operations (the milliseconds to samples in double). The
            // write positions step four slots an iteration and wrap once (the line is at least
            // four long).
            const __m128 modulation = _mm_set1_ps(kMaxModulation), centre = _mm_set1_ps(centre_delay_);
            const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), top = _mm_set1_ps(upper);
            const __m128d rate = _mm_set1_pd(sample_rate_), thousand = _mm_set1_pd(1000.0);
            const bool whole_khz = samples_per_ms_ != 0.0f;
            const __m128 per_ms = _mm_set1_ps(samples_per_ms_);
            const __m128i sizes = _mm_set1_epi32(size), last_slot = _mm_set1_epi32(size - 1);
            const __m128i four = _mm_set1_epi32(4);
            const auto wrap_up = [&](__m128i w) noexcept {
                return _mm_sub_epi32(w, _mm_and_si128(_mm_cmpgt_epi32(w, last_slot), sizes));
            };
            const auto wrap_down = [&](__m128i w) noexcept {
                return _mm_add_epi32(w, _mm_and_si128(_mm_srai_epi32(w, 31), sizes));
            };
            __m128i w = wrap_up(_mm_add_epi32(_mm_set1_epi32(static_cast<int>((static_cast<std::size_t>(write_) + i) %
                                                                             static_cast<std::size_t>(size))),
                                              _mm_setr_epi32(0, 1, 2, 3)));
            __m128i fewest4 = _mm_set1_epi32(fewest), most4 = _mm_set1_epi32(most);
            const auto pick = [](__m128i mask, __m128i a, __m128i b) noexcept {
                return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
            };
            for (; i + 4 <= n; i += 4) {
                // max(lfo, 1) is std::max(1, lfo) for every value the LFO gives (both keep 1 for NaN).
                const __m128 lfo = _mm_max_ps(_mm_add_ps(_mm_mul_ps(modulation, _mm_loadu_ps(delays + i)), centre), one);
                __m128 samples;
                if (whole_khz) {
                    samples = _mm_mul_ps(lfo, per_ms);
                } else {
                    const __m128 low = _mm_cvtpd_ps(_mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(lfo), rate), thousand));
                    const __m128 high =
                        _mm_cvtpd_ps(_mm_div_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(lfo, lfo)), rate), thousand));
                    samples = _mm_movelh_ps(low, high);
                }
                const __m128 delay = _mm_min_ps(_mm_max_ps(samples, zero), top);
                const __m128i whole = _mm_cvttps_epi32(delay);  // floor: the delay is never negative
                fewest4 = pick(_mm_cmpgt_epi32(fewest4, whole), whole, fewest4);
                most4 = pick(_mm_cmpgt_epi32(whole, most4), whole, most4);
                _mm_storeu_ps(delays + i, _mm_sub_ps(delay, _mm_cvtepi32_ps(whole)));
                const __m128i slot = wrap_down(_mm_sub_epi32(w, whole));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), _mm_add_epi32(slot, slot));
                w = wrap_up(_mm_add_epi32(w, four));
            }
            alignas(16) int lanes[2][4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), fewest4);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), most4);
            for (int k = 0; k < 4; ++k) fewest = std::min(fewest, lanes[0][k]), most = std::max(most, lanes[1][k]);
        }
#endif
        int w = static_cast<int>((static_cast<std::size_t>(write_) + i) % static_cast<std::size_t>(size));
        for (; i < n; ++i) {
            const float lfo = std::max(1.0f, kMaxModulation * delays[i] + centre_delay_);
            const float delay = std::clamp(static_cast<float>(lfo * sample_rate_ / 1000.0), 0.0f, upper);
            const int whole = static_cast<int>(delay);
            fewest = std::min(fewest, whole), most = std::max(most, whole);
            delays[i] = delay - static_cast<float>(whole);
            const int slot = w - whole < 0 ? w - whole + size : w - whole;
            first[i] = 2 * slot;
            w = w + 1 == size ? 0 : w + 1;
        }
        const bool wet_ramps = wet_volume_.isSmoothing(), dry_ramps = dry_volume_.isSmoothing();
        if (wet_ramps || dry_ramps) {
            for (std::size_t i = 0; i < n; ++i) wet_ramp[i] = wet_volume_.getNextValue();
            for (std::size_t i = 0; i < n; ++i) dry_ramp[i] = dry_volume_.getNextValue();
        }
        // Each channel's feedback, side by side: a ramping one sample by sample, a steady one at
        // its value.
        const bool feedback_ramps = feedback_volume_[0].isSmoothing() || feedback_volume_[1].isSmoothing();
        if (feedback_ramps) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                auto& feedback = feedback_volume_[ch];
                if (feedback.isSmoothing()) {
                    for (std::size_t i = 0; i < n; ++i) feedback_ramp[2 * i + ch] = feedback.getNextValue();
                } else {
                    for (std::size_t i = 0; i < n; ++i) feedback_ramp[2 * i + ch] = feedback.getTargetValue();
                }
            }
        }
        const float steady_feedback[2] = {feedback_volume_[0].getTargetValue(), feedback_volume_[1].getTargetValue()};
        // A sample reads slots written at least four samples before it, and neither slot is the one
        // it writes: four samples in a row read nothing that any of the four writes.
        const bool apart = fewest >= 4 && most <= size - 2;
        if (wet_ramps || dry_ramps) {
            run_lines(left, right, n, first, delays, feedback_ramps ? feedback_ramp : nullptr, steady_feedback,
                      wet_ramp, 0.0f, dry_ramp, 0.0f, apart);
        } else {
            run_lines(left, right, n, first, delays, feedback_ramps ? feedback_ramp : nullptr, steady_feedback,
                      nullptr, wet_volume_.getTargetValue(), nullptr, dry_volume_.getTargetValue(), apart);
        }
        write_ = (write_ + static_cast<int>(n)) % size_;
    }

#if ZENTAVO_WIDE_REGISTERS
    /// The four-at-a-time loop above (at a whole number of kilohertz) eight at a time, over the
    /// first multiple of eight of the n samples, for a line of at least eight slots; returns the
    /// samples done and takes the fewest and most whole samples of delay into `fewest` and `most`.
    ZENTAVO_WIDE_WORDS static std::size_t slots_wide(float* delays, int* first, std::size_t n, float centre_delay,
                                                     float samples_per_ms, float upper, int size, int write,
                                                     int& fewest, int& most) noexcept {
        const __m256 modulation = _mm256_set1_ps(kMaxModulation), centre = _mm256_set1_ps(centre_delay);
        const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(upper);
        const __m256 per_ms = _mm256_set1_ps(samples_per_ms);
        const __m256i sizes = _mm256_set1_epi32(size), last_slot = _mm256_set1_epi32(size - 1);
        __m256i w = _mm256_add_epi32(_mm256_set1_epi32(write), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        w = _mm256_sub_epi32(w, _mm256_and_si256(_mm256_cmpgt_epi32(w, last_slot), sizes));
        __m256i fewest8 = _mm256_set1_epi32(fewest), most8 = _mm256_set1_epi32(most);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256 lfo =
                _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(modulation, _mm256_loadu_ps(delays + i)), centre), one);
            const __m256 delay = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(lfo, per_ms), zero), top);
            const __m256i whole = _mm256_cvttps_epi32(delay);
            fewest8 = _mm256_min_epi32(fewest8, whole);
            most8 = _mm256_max_epi32(most8, whole);
            _mm256_storeu_ps(delays + i, _mm256_sub_ps(delay, _mm256_cvtepi32_ps(whole)));
            __m256i slot = _mm256_sub_epi32(w, whole);
            slot = _mm256_add_epi32(slot, _mm256_and_si256(_mm256_srai_epi32(slot, 31), sizes));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i), _mm256_add_epi32(slot, slot));
            w = _mm256_add_epi32(w, _mm256_set1_epi32(8));
            w = _mm256_sub_epi32(w, _mm256_and_si256(_mm256_cmpgt_epi32(w, last_slot), sizes));
        }
        alignas(32) int lanes[2][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), fewest8);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), most8);
        for (int k = 0; k < 8; ++k) fewest = std::min(fewest, lanes[0][k]), most = std::max(most, lanes[1][k]);
        return i;
    }
#endif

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
            for (std::size_t i = 0; i < n;) {
                // Where advance() adds one same step exactly, the phases are worked out at once.
                float step = 0.0f;
                const std::size_t run = exact_steps(phase, increment, n - i, step);
                if (run == 0) {
                    out[i++] = advance(phase, increment) - pi;
                    continue;
                }
                std::size_t j = 0;
#if defined(__SSE2__)
                const __m128 phases = _mm_set1_ps(phase), steps = _mm_set1_ps(step), pis = _mm_set1_ps(pi);
                __m128 counts = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
                for (; j + 4 <= run; j += 4) {
                    _mm_storeu_ps(out + i + j, _mm_sub_ps(_mm_add_ps(phases, _mm_mul_ps(counts, steps)), pis));
                    counts = _mm_add_ps(counts, _mm_set1_ps(4.0f));
                }
#endif
                for (; j < run; ++j) out[i + j] = (phase + static_cast<float>(j) * step) - pi;
                phase += static_cast<float>(run) * step;
                i += run;
            }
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

    /// How many calls of advance(phase, increment) in a row, up to `limit`, return phase +
    /// j * step (j = 0, 1, ...) with `step` set here: while the phase stays in its binade (where
    /// the sum rounds to the binade's grid, so every call adds the increment rounded to that
    /// grid) and below 2 pi. Those phases and products are exact in floats. 0 where that cannot
    /// be told (a tie in the rounding, a phase that is not a normal float in [0, 2 pi), an
    /// increment that is not in (0, 2 pi)): advance() takes the next step itself.
    static std::size_t exact_steps(float phase, float increment, std::size_t limit, float& step) noexcept {
        constexpr float two_pi = juce::MathConstants<float>::twoPi;
        if (!(phase >= std::numeric_limits<float>::min() && phase < two_pi) || !(increment > 0.0f && increment < two_pi))
            return 0;
        int exponent = 0;
        std::frexp(phase, &exponent);  // phase in [2^(exponent - 1), 2^exponent)
        const float unit = std::ldexp(1.0f, exponent - 24);  // the binade's grid
        step = std::nearbyint(increment / unit) * unit;
        if (std::fabs(increment - step) == 0.5f * unit) return 0;  // a tie rounds by the phase's last bit
        // Each step's sum stays below the binade's last value, and below 2 pi (no wrap).
        const float bound = std::min(std::ldexp(1.0f, exponent) - unit, std::nextafter(two_pi, 0.0f));
        if (phase > bound) return 0;
        if (step == 0.0f) return limit;
        auto steps = static_cast<std::size_t>(std::min<double>(
            static_cast<double>(limit), std::floor((static_cast<double>(bound) - phase) / static_cast<double>(step))));
        while (steps > 0 && phase + static_cast<float>(steps) * step > bound) --steps;
        return steps;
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
    /// + in * dry, each channel on its own. The ring's write position steps forward; sample i
    /// reads the slot whose values start at line + first[i] + 2 and the slot before it (the
    /// values at line + first[i]), `fractions[i]` of the way from the one to the other.
    /// `feedback` holds a pair per sample, or is null for the steady pair. `apart`: no sample of
    /// the piece reads a slot that it or one of the three before it writes, so four samples in a
    /// row may read first and write after (the same operations on the same values).
    void run_lines(float* left, float* right, std::size_t n, const int* first, const float* fractions, const float* feedback, const float (&steady_feedback)[2],
                   const float* wet_ramp, float wet_value, const float* dry_ramp, float dry_value,
                   bool apart) noexcept {
        float* const pad = line_.data();  // the last slot's values once more
        float* const line = pad + 2;
        const int size = size_;
        int write = write_;
#if defined(__SSE2__)
        __m128 last = _mm_setr_ps(last_[0], last_[1], 0.0f, 0.0f);
        const __m128 steady = _mm_setr_ps(steady_feedback[0], steady_feedback[1], 0.0f, 0.0f);
        const __m128 zero = _mm_setzero_ps();
        const __m128 steady_pairs = _mm_movelh_ps(steady, steady);
        const auto mirror = [&]() noexcept { std::copy(line + 2 * (size - 1), line + 2 * size, pad); };
        for (std::size_t i = 0; i < n; ++i) {
            if (apart && i + 4 <= n && write + 4 <= size) {
                // Samples i to i + 3, two to a register (left and right of each side by side).
                const __m128 in_left = _mm_loadu_ps(left + i), in_right = _mm_loadu_ps(right + i);
                const __m128 input01 = _mm_unpacklo_ps(in_left, in_right), input23 = _mm_unpackhi_ps(in_left, in_right);
                const __m128 fractions4 = _mm_loadu_ps(fractions + i);
                const auto delayed = [&](std::size_t j, __m128 fraction) noexcept {
                    // Each sample's two slots side by side: the earlier slot's pair, then the later's.
                    const __m128 a = _mm_loadu_ps(pad + first[j]), b = _mm_loadu_ps(pad + first[j + 1]);
                    const __m128 value1 = _mm_movehl_ps(b, a), value2 = _mm_movelh_ps(a, b);
                    return _mm_add_ps(value1, _mm_mul_ps(fraction, _mm_sub_ps(value2, value1)));
                };
                const __m128 output01 = delayed(i, _mm_unpacklo_ps(fractions4, fractions4));
                const __m128 output23 = delayed(i + 2, _mm_unpackhi_ps(fractions4, fractions4));
                const __m128 last01 = _mm_mul_ps(output01, feedback ? _mm_loadu_ps(feedback + 2 * i) : steady_pairs);
                const __m128 last23 = _mm_mul_ps(output23, feedback ? _mm_loadu_ps(feedback + 2 * i + 4) : steady_pairs);
                // Each sample writes its input less the fed-back output of the one before.
                _mm_storeu_ps(line + 2 * write, _mm_sub_ps(input01, _mm_movelh_ps(last, last01)));
                _mm_storeu_ps(line + 2 * write + 4,
                              _mm_sub_ps(input23, _mm_shuffle_ps(last01, last23, _MM_SHUFFLE(1, 0, 3, 2))));
                last = _mm_movehl_ps(zero, last23);
                const __m128 wet4 = wet_ramp ? _mm_loadu_ps(wet_ramp + i) : _mm_set1_ps(wet_value);
                const __m128 dry4 = dry_ramp ? _mm_loadu_ps(dry_ramp + i) : _mm_set1_ps(dry_value);
                const __m128 out01 = _mm_add_ps(_mm_mul_ps(output01, _mm_unpacklo_ps(wet4, wet4)),
                                                _mm_mul_ps(input01, _mm_unpacklo_ps(dry4, dry4)));
                const __m128 out23 = _mm_add_ps(_mm_mul_ps(output23, _mm_unpackhi_ps(wet4, wet4)),
                                                _mm_mul_ps(input23, _mm_unpackhi_ps(dry4, dry4)));
                _mm_storeu_ps(left + i, _mm_shuffle_ps(out01, out23, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(right + i, _mm_shuffle_ps(out01, out23, _MM_SHUFFLE(3, 1, 3, 1)));
                i += 3;  // the loop steps the last one
                write += 4;
                if (write == size) {
                    mirror();
                    write = 0;
                }
                continue;
            }
            const __m128 input = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
            _mm_storel_pi(reinterpret_cast<__m64*>(line + 2 * write), _mm_sub_ps(input, last));
            if (write == size - 1) mirror();
            const __m128 value1 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pad + first[i] + 2));
            const __m128 value2 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(pad + first[i]));
            const __m128 output = _mm_add_ps(value1, _mm_mul_ps(_mm_set1_ps(fractions[i]), _mm_sub_ps(value2, value1)));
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
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const float input = channels[ch][i];
                line[2 * write + ch] = input - last_[ch];
                if (write == size - 1) pad[ch] = line[2 * write + ch];
                const float value1 = pad[first[i] + 2 + ch];
                const float value2 = pad[first[i] + ch];
                const float output = value1 + fractions[i] * (value2 - value1);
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
    float samples_per_ms_ = 0.0f;  // the rate in whole kilohertz, else 0
    float rate_ = 1.0f, depth_ = 0.25f, feedback_ = 0.0f, mix_ = 0.5f, centre_delay_ = 7.0f;
    juce::SmoothedValue<float> frequency_{440.0f}, osc_volume_, dry_volume_, wet_volume_;
    std::array<juce::SmoothedValue<float>, 2> feedback_volume_;
    float phase_ = 0.0f;
    /// Left and right value of each slot, side by side, after the last slot's values once more
    /// (so that the slot before slot 0 is read as the one before any other).
    std::vector<float> line_;
    int size_ = 4;
    int write_ = 0;
    std::array<float, 2> last_{};
};

class ChorusEffect final : public BuiltinEffect {
public:
    explicit ChorusEffect(double rate)
        : BuiltinEffect(EffectType::chorus, rate) {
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

}  // namespace

std::unique_ptr<BuiltinEffect> make_chorus(double sample_rate) { return std::make_unique<ChorusEffect>(sample_rate); }

}  // namespace builtin

}  // namespace zentavo::audio
