// The reverb.
#include "audio/effects/juce/builtin/reverb.h"
#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/dsp_math.h"

#include <vector>

namespace zentavo::audio {
namespace builtin {
namespace {

/// juce::Reverb's algorithm (eight damped comb filters in parallel, then four all-pass filters in
/// series, per channel; the same tunings, smoothing and operations in the same order, so every
/// sample comes out as juce::Reverb computes it), run a block at a time: each filter walks its
/// line over a stretch of the block with a pointer instead of stepping a modulo index per sample,
/// and the sixteen comb filters of a stretch run side by side. The filters and the output mix have
/// a path for the 256-bit registers (see dsp_math.h).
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

    /// The comb filters from sample k of a stretch on to the last multiple of four samples, four
    /// filters by four samples at a time, with the scalar loop's operations lane by lane; returns
    /// the samples done. Each group of four filters (two per channel) carries its damping state from
    /// sample to sample; the four groups step side by side, so that one group's chain of
    /// operations runs while the others' wait on theirs. Steady: the damping and feedback rows
    /// hold one value each, taken once instead of lane by lane.
    template <bool kSteady>
    static int comb_stretch_sse(float* (&read)[2][kCombs], float (&last)[2][kCombs], const float* input,
                                const float* damp, const float* undamp, const float* feedback, float* out_left,
                                float* out_right, int k, int stretch) noexcept {
        const __m128 steady_damping = _mm_set1_ps(damp[0]), steady_undamping = _mm_set1_ps(undamp[0]);
        const __m128 steady_feeding = _mm_set1_ps(feedback[0]);
        constexpr int kGroups = 4;  // group q: channel q / 2, filters 4 * (q % 2) to 4 * (q % 2) + 3
        float* const outs[2] = {out_left, out_right};
        __m128 states[kGroups];
        for (int q = 0; q < kGroups; ++q) states[q] = _mm_loadu_ps(&last[q / 2][4 * (q % 2)]);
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
            const __m128 damp4 = kSteady ? steady_damping : _mm_loadu_ps(damp + k);
            const __m128 undamp4 = kSteady ? steady_undamping : _mm_loadu_ps(undamp + k);
            const __m128 feedback4 = kSteady ? steady_feeding : _mm_loadu_ps(feedback + k);
            const auto step = [&](auto m) noexcept {
                constexpr int lane_index = decltype(m)::value;
                const __m128 in = lane<lane_index>(in4);
                const __m128 damping = kSteady ? damp4 : lane<lane_index>(damp4);
                const __m128 undamping = kSteady ? undamp4 : lane<lane_index>(undamp4);
                const __m128 feeding = kSteady ? feedback4 : lane<lane_index>(feedback4);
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

#if ZENTAVO_WIDE_REGISTERS
    /// An 8 x 8 block of rows turned into its columns (and back: it is its own inverse). The
    /// loops here are unrolled in every build, so that the rows stay in registers.
    ZENTAVO_WIDE static void transpose8(__m256 (&r)[kCombs]) noexcept {
        __m256 t[kCombs], s[kCombs];
#pragma GCC unroll 8
        for (int j = 0; j < kCombs; j += 2) {
            t[j] = _mm256_unpacklo_ps(r[j], r[j + 1]);
            t[j + 1] = _mm256_unpackhi_ps(r[j], r[j + 1]);
        }
#pragma GCC unroll 8
        for (int h = 0; h < kCombs; h += 4) {
            s[h] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(1, 0, 1, 0));
            s[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(3, 2, 3, 2));
            s[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(1, 0, 1, 0));
            s[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
#pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) {
            r[j] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x20);
            r[j + 4] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x31);
        }
    }

    ZENTAVO_WIDE static __m256 undenormalise(__m256 x) noexcept {
        const __m256 tenth = _mm256_set1_ps(0.1f);
        return _mm256_sub_ps(_mm256_add_ps(x, tenth), tenth);
    }

    /// What the 256-bit comb loops take for sample s: its input and, unless steady (then the
    /// steady values), its damping, undamping and feedback, each in every lane.
    struct WideStep {
        __m256 in, damping, undamping, feeding;
    };
    template <bool kSteady>
    ZENTAVO_WIDE __attribute__((always_inline)) static inline WideStep wide_step(const float* input, const float* damp,
                                                                                 const float* undamp, const float* feedback,
                                                                                 int s, const WideStep& steady) noexcept {
        return {_mm256_broadcast_ss(input + s), kSteady ? steady.damping : _mm256_broadcast_ss(damp + s),
                kSteady ? steady.undamping : _mm256_broadcast_ss(undamp + s),
                kSteady ? steady.feeding : _mm256_broadcast_ss(feedback + s)};
    }
    /// One sample of eight comb filters: the damping state takes the line's output, and the
    /// line takes (returned) the input plus the fed-back state.
    ZENTAVO_WIDE __attribute__((always_inline)) static inline __m256 wide_comb_step(__m256 output, __m256& state,
                                                                                    const WideStep& step) noexcept {
        state = undenormalise(_mm256_add_ps(_mm256_mul_ps(output, step.undamping), _mm256_mul_ps(state, step.damping)));
        return undenormalise(_mm256_add_ps(step.in, _mm256_mul_ps(state, step.feeding)));
    }

    /// The comb filters over the first multiple of eight samples of a stretch, a channel's eight
    /// filters by eight samples at a time in the 256-bit registers, with the scalar loop's
    /// operations lane by lane (multiplies and adds apart, never fused); returns the samples
    /// done. The two channels' filters step side by side.
    template <bool kSteady>
    ZENTAVO_WIDE static int comb_stretch_wide(float* (&read)[2][kCombs], float (&last)[2][kCombs], const float* input,
                                              const float* damp, const float* undamp, const float* feedback,
                                              float* out_left, float* out_right, int stretch) noexcept {
        const WideStep steady = {_mm256_setzero_ps(), _mm256_set1_ps(damp[0]), _mm256_set1_ps(undamp[0]),
                                 _mm256_set1_ps(feedback[0])};
        float* const outs[2] = {out_left, out_right};
        __m256 states[2];
        for (int c = 0; c < 2; ++c) states[c] = _mm256_loadu_ps(last[c]);
        int k = 0;
        for (; k + 8 <= stretch; k += 8) {
            // Rows: one filter's eight samples, read before any is written back.
            __m256 samples[2][kCombs];
#pragma GCC unroll 8
            for (int c = 0; c < 2; ++c) {
                if ((k & 15) == 0) {
                    for (int j = 0; j < kCombs; ++j)
                        _mm_prefetch(reinterpret_cast<const char*>(read[c][j] + k + 64), _MM_HINT_T0);
                }
#pragma GCC unroll 8
                for (int j = 0; j < kCombs; ++j) samples[c][j] = _mm256_loadu_ps(read[c][j] + k);
                // The channel's outputs, added in the filters' order.
                __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 8
                for (int j = 0; j < kCombs; ++j) sum = _mm256_add_ps(sum, samples[c][j]);
                _mm256_storeu_ps(outs[c] + k, sum);
                transpose8(samples[c]);  // one sample of the eight filters
            }
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const WideStep step = wide_step<kSteady>(input, damp, undamp, feedback, k + m, steady);
#pragma GCC unroll 8
                for (int c = 0; c < 2; ++c) samples[c][m] = wide_comb_step(samples[c][m], states[c], step);
            }
#pragma GCC unroll 8
            for (int c = 0; c < 2; ++c) {
                transpose8(samples[c]);
#pragma GCC unroll 8
                for (int j = 0; j < kCombs; ++j) _mm256_storeu_ps(read[c][j] + k, samples[c][j]);
            }
        }
        for (int c = 0; c < 2; ++c) _mm256_storeu_ps(last[c], states[c]);
        return k;
    }

    /// Four 4 x 4 blocks turned into their columns (and back), two to a register: in each half,
    /// r[0] to r[3] hold the rows.
    ZENTAVO_WIDEST __attribute__((always_inline)) static inline void transpose4_pairs(__m256 (&r)[4]) noexcept {
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
        const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }

    /// Columns of the comb filters for eight samples: [channel][sample][filter].
    using Columns = float[2][8][kCombs];

    /// Part `part` (0 to 7) of the work that readies eight samples from sample k of the lines
    /// for the comb loop: a channel's outputs (added in the filters' order, as juce::Reverb adds
    /// them) or half of its columns (each filter's four samples read into a half register, then
    /// turned in-lane), or the prefetch of its lines' next cache lines.
    ZENTAVO_WIDEST __attribute__((always_inline)) static inline void gather(int part, float* const (&read)[2][kCombs],
                                                                            int k, float* const (&outs)[2],
                                                                            Columns& columns) noexcept {
        const int c = part >> 2;
        float* const* lines = read[c];
        switch (part & 3) {
        case 0: {
            __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 8
            for (int j = 0; j < kCombs; ++j) sum = _mm256_add_ps(sum, _mm256_loadu_ps(lines[j] + k));
            _mm256_storeu_ps(outs[c] + k, sum);
            break;
        }
        case 1:
        case 2: {
            const int h = (part & 3) - 1;
            __m256 block[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                block[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lines[j] + k + 4 * h)),
                                                _mm_loadu_ps(lines[j + 4] + k + 4 * h), 1);
            transpose4_pairs(block);
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m) _mm256_store_ps(columns[c][4 * h + m], block[m]);
            break;
        }
        default:
            if ((k & 15) == 0) {
#pragma GCC unroll 8
                for (int j = 0; j < kCombs; ++j) _mm_prefetch(reinterpret_cast<const char*>(lines[j] + k + 64), _MM_HINT_T0);
            }
        }
    }

    /// comb_stretch_wide with the AVX-512 encodings (32 registers) and software pipelining: the
    /// damping states' chain of operations (the only serial part) for one group of eight samples
    /// is interleaved with the loads, sums and shuffles of the next group, so the processor
    /// finds that work beside the chain instead of after it. Rows are turned into columns half
    /// by the loads and stores (a filter's four samples to each half of a register) and half by
    /// in-lane shuffles. The same operations on the same values.
    template <bool kSteady>
    ZENTAVO_WIDEST static int comb_stretch_widest(float* (&read)[2][kCombs], float (&last)[2][kCombs],
                                                  const float* input, const float* damp, const float* undamp,
                                                  const float* feedback, float* out_left, float* out_right,
                                                  int stretch) noexcept {
        if (stretch < 8) return 0;
        const WideStep steady = {_mm256_setzero_ps(), _mm256_set1_ps(damp[0]), _mm256_set1_ps(undamp[0]),
                                 _mm256_set1_ps(feedback[0])};
        float* const outs[2] = {out_left, out_right};
        float* const(&lines)[2][kCombs] = read;
        alignas(32) Columns columns[2];
        __m256 states[2];
        for (int c = 0; c < 2; ++c) states[c] = _mm256_loadu_ps(last[c]);
#pragma GCC unroll 8
        for (int part = 0; part < 8; ++part) gather(part, lines, 0, outs, columns[0]);
        int k = 0;
        for (int parity = 0; k + 8 <= stretch; k += 8, parity ^= 1) {
            const bool more = k + 16 <= stretch;
            Columns& now = columns[parity];
            Columns& next = columns[parity ^ 1];
            __m256 samples[2][8];
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const WideStep step = wide_step<kSteady>(input, damp, undamp, feedback, k + m, steady);
#pragma GCC unroll 2
                for (int c = 0; c < 2; ++c) samples[c][m] = wide_comb_step(_mm256_load_ps(now[c][m]), states[c], step);
                if (more) gather(m, lines, k + 8, outs, next);
            }
#pragma GCC unroll 2
            for (int c = 0; c < 2; ++c) {
#pragma GCC unroll 2
                for (int h = 0; h < 2; ++h) {
                    __m256 block[4];
#pragma GCC unroll 4
                    for (int m = 0; m < 4; ++m) block[m] = samples[c][4 * h + m];
                    transpose4_pairs(block);
#pragma GCC unroll 4
                    for (int j = 0; j < 4; ++j) {
                        _mm_storeu_ps(lines[c][j] + k + 4 * h, _mm256_castps256_ps128(block[j]));
                        _mm_storeu_ps(lines[c][j + 4] + k + 4 * h, _mm256_extractf128_ps(block[j], 1));
                    }
                }
            }
        }
        for (int c = 0; c < 2; ++c) _mm256_storeu_ps(last[c], states[c]);
        return k;
    }

    /// A channel's all-pass filters from sample k of a stretch on to the last multiple of eight
    /// samples, as the 128-bit loop runs them four at a time; returns the samples done.
    ZENTAVO_WIDE static int all_pass_stretch_wide(float* x, float* const (&buffers)[kAllPasses], int k,
                                                  int stretch) noexcept {
        const __m256 half = _mm256_set1_ps(0.5f);
        for (; k + 8 <= stretch; k += 8) {
            __m256 value = _mm256_loadu_ps(x + k);
            for (float* buffer : buffers) {
                const __m256 buffered = _mm256_loadu_ps(buffer + k);
                _mm256_storeu_ps(buffer + k, undenormalise(_mm256_add_ps(value, _mm256_mul_ps(buffered, half))));
                value = _mm256_sub_ps(buffered, value);
            }
            _mm256_storeu_ps(x + k, value);
        }
        return k;
    }
#endif

    void process_piece(float* left, float* right, int n) noexcept {
        float input[kPiece], damp[kPiece], undamp[kPiece], feedback[kPiece];
        float out[2][kPiece];
        for (int i = 0; i < n; ++i) input[i] = (left[i] + right[i]) * kInputGain;
        // Each setting's value for every sample while it ramps; the comb filters' steady settings
        // are their rows' first values alone, the output's steady gains three values.
        const auto ramp = [n](juce::SmoothedValue<float>& value, float* row) noexcept {
            if (value.isSmoothing()) {
                for (int i = 0; i < n; ++i) row[i] = value.getNextValue();
            } else {
                std::fill(row, row + n, value.getTargetValue());
            }
        };
        const bool steady = !damping_.isSmoothing() && !feedback_.isSmoothing();
        if (steady) {
            damp[0] = damping_.getTargetValue();
            undamp[0] = 1.0f - damp[0];
            feedback[0] = feedback_.getTargetValue();
        } else {
            ramp(damping_, damp);
            for (int i = 0; i < n; ++i) undamp[i] = 1.0f - damp[i];
            ramp(feedback_, feedback);
        }
        combs(input, damp, undamp, feedback, out, n, steady);
        // All-pass filters in series: in stretches over which none of a channel's lines wraps,
        // each sample goes through the four in turn while it is in a register.
        for (int c = 0; c < 2; ++c) all_passes(out[c], all_passes_[c], n);
        if (!dry_gain_.isSmoothing() && !wet_gain1_.isSmoothing() && !wet_gain2_.isSmoothing()) {
            const float gains[3] = {wet_gain1_.getTargetValue(), wet_gain2_.getTargetValue(), dry_gain_.getTargetValue()};
#if ZENTAVO_WIDE_REGISTERS
            if (wide_registers) return mix_steady_wide(left, right, out, gains, n);
#endif
            return mix_steady(left, right, out, gains, n);
        }
        float dry[kPiece], wet1[kPiece], wet2[kPiece];
        ramp(dry_gain_, dry);
        ramp(wet_gain1_, wet1);
        ramp(wet_gain2_, wet2);
#if ZENTAVO_WIDE_REGISTERS
        if (wide_registers) {
            mix_wide(left, right, out, wet1, wet2, dry, n);
            return;
        }
#endif
        mix(left, right, out, wet1, wet2, dry, n);
    }

    /// The comb filters over a piece: in stretches over which no line wraps, all sixteen step
    /// together; each channel's outputs are added in the filters' order, as juce::Reverb adds
    /// them, and written to out (the stretches cover every sample). A steady piece reads the
    /// first value of the damping and feedback rows for every sample.
    void combs(const float* input, const float* damp, const float* undamp, const float* feedback,
               float (&out)[2][kPiece], int n, bool steady) noexcept {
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
            const int at = steady ? 0 : i;
            int k = 0;
#if ZENTAVO_WIDE_REGISTERS
            if (widest_registers) {
                const auto run = steady ? &comb_stretch_widest<true> : &comb_stretch_widest<false>;
                k = run(read, last, input + i, damp + at, undamp + at, feedback + at, out[0] + i, out[1] + i, stretch);
            } else if (wide_registers) {
                const auto run = steady ? &comb_stretch_wide<true> : &comb_stretch_wide<false>;
                k = run(read, last, input + i, damp + at, undamp + at, feedback + at, out[0] + i, out[1] + i, stretch);
            }
#endif
#if defined(__SSE2__)
            const auto run = steady ? &comb_stretch_sse<true> : &comb_stretch_sse<false>;
            k = run(read, last, input + i, damp + at, undamp + at, feedback + at, out[0] + i, out[1] + i, k, stretch);
#endif
            for (; k < stretch; ++k) {
                const int s = i + k, r = steady ? 0 : s;
                float sum[2] = {0.0f, 0.0f};
                for (int j = 0; j < kCombs; ++j) {
                    for (int c = 0; c < 2; ++c) {
                        const float output = read[c][j][k];
                        last[c][j] = undenormalise(output * undamp[r] + last[c][j] * damp[r]);
                        read[c][j][k] = undenormalise(input[s] + last[c][j] * feedback[r]);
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
    }

    /// One channel's all-pass filters in series over its comb output x, in place.
    static void all_passes(float* x, std::array<Line, kAllPasses>& lines, int n) noexcept {
        for (int i = 0; i < n;) {
            int stretch = n - i;
            for (const Line& line : lines) stretch = std::min(stretch, line.size() - line.index);
            float* buffers[kAllPasses];
            for (int j = 0; j < kAllPasses; ++j) buffers[j] = lines[j].buffer.data() + lines[j].index;
            int k = 0;
#if ZENTAVO_WIDE_REGISTERS
            if (wide_registers) k = all_pass_stretch_wide(x + i, buffers, k, stretch);
#endif
#if defined(__SSE2__)
            // Four samples at a time: within a stretch no slot of a line is read after it is
            // written, so the samples are independent (the same operations).
            const __m128 half = _mm_set1_ps(0.5f);
            for (; k + 4 <= stretch; k += 4) {
                __m128 value = _mm_loadu_ps(x + i + k);
                for (float* buffer : buffers) {
                    const __m128 buffered = _mm_loadu_ps(buffer + k);
                    _mm_storeu_ps(buffer + k, undenormalise(_mm_add_ps(value, _mm_mul_ps(buffered, half))));
                    value = _mm_sub_ps(buffered, value);
                }
                _mm_storeu_ps(x + i + k, value);
            }
#endif
            for (; k < stretch; ++k) {
                float value = x[i + k];
                for (float* buffer : buffers) {
                    const float buffered = buffer[k];
                    buffer[k] = undenormalise(value + buffered * 0.5f);
                    value = buffered - value;
                }
                x[i + k] = value;
            }
            for (Line& line : lines) {
                line.index += stretch;
                if (line.index == line.size()) line.index = 0;
            }
            i += stretch;
        }
    }

    /// The output: each channel's wet signal, the other's and its dry input, mixed.
    __attribute__((always_inline)) static inline void mix(float* left, float* right,
                                                          const float (&out)[2][kPiece], const float* wet1,
                                                          const float* wet2, const float* dry, int n) noexcept {
        for (int i = 0; i < n; ++i) {
            const float out_left = out[0][i];
            const float out_right = out[1][i];
            left[i] = out_left * wet1[i] + out_right * wet2[i] + left[i] * dry[i];
            right[i] = out_right * wet1[i] + out_left * wet2[i] + right[i] * dry[i];
        }
    }
    /// mix() with steady gains: wet1, wet2 and dry, in that order.
    __attribute__((always_inline)) static inline void mix_steady(float* left, float* right,
                                                                 const float (&out)[2][kPiece],
                                                                 const float (&gains)[3], int n) noexcept {
        const float wet1 = gains[0], wet2 = gains[1], dry = gains[2];
        for (int i = 0; i < n; ++i) {
            const float out_left = out[0][i];
            const float out_right = out[1][i];
            left[i] = out_left * wet1 + out_right * wet2 + left[i] * dry;
            right[i] = out_right * wet1 + out_left * wet2 + right[i] * dry;
        }
    }
#if ZENTAVO_WIDE_REGISTERS
    /// The same loops, which the compiler turns into eight (sixteen) samples at a time.
    ZENTAVO_WIDE static void mix_wide(float* left, float* right, const float (&out)[2][kPiece],
                                      const float* wet1, const float* wet2, const float* dry, int n) noexcept {
        mix(left, right, out, wet1, wet2, dry, n);
    }
    ZENTAVO_WIDE static void mix_steady_wide(float* left, float* right, const float (&out)[2][kPiece],
                                             const float (&gains)[3], int n) noexcept {
        mix_steady(left, right, out, gains, n);
    }
#endif

    std::array<std::array<Line, kCombs>, 2> combs_;
    std::array<std::array<Line, kAllPasses>, 2> all_passes_;
    juce::SmoothedValue<float> damping_, feedback_, dry_gain_, wet_gain1_, wet_gain2_;
};

class ReverbEffect final : public BuiltinEffect {
public:
    explicit ReverbEffect(double rate)
        : BuiltinEffect(EffectType::reverb, rate) {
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

}  // namespace

std::unique_ptr<BuiltinEffect> make_reverb(double sample_rate) { return std::make_unique<ReverbEffect>(sample_rate); }

}  // namespace builtin

}  // namespace zentavo::audio
