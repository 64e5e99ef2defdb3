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

    /// The comb filters over the first multiple of eight samples of a stretch, a channel's eight
    /// filters by eight samples at a time in the 256-bit registers, with the scalar loop's
    /// operations lane by lane (multiplies and adds apart, never fused); returns the samples
    /// done. The two channels' filters step side by side.
    template <bool kSteady>
    ZENTAVO_WIDE static int comb_stretch_wide(float* (&read)[2][kCombs], float (&last)[2][kCombs], const float* input,
                                              const float* damp, const float* undamp, const float* feedback,
                                              float* out_left, float* out_right, int stretch) noexcept {
        const __m256 steady_damping = _mm256_set1_ps(damp[0]), steady_undamping = _mm256_set1_ps(undamp[0]);
        const __m256 steady_feeding = _mm256_set1_ps(feedback[0]);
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
                const __m256 in = _mm256_broadcast_ss(input + k + m);
                const __m256 damping = kSteady ? steady_damping : _mm256_broadcast_ss(damp + k + m);
                const __m256 undamping = kSteady ? steady_undamping : _mm256_broadcast_ss(undamp + k + m);
                const __m256 feeding = kSteady ? steady_feeding : _mm256_broadcast_ss(feedback + k + m);
#pragma GCC unroll 8
                for (int c = 0; c < 2; ++c) {
                    states[c] = undenormalise(
                        _mm256_add_ps(_mm256_mul_ps(samples[c][m], undamping), _mm256_mul_ps(states[c], damping)));
                    samples[c][m] = undenormalise(_mm256_add_ps(in, _mm256_mul_ps(states[c], feeding)));
                }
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

    /// A channel's all-pass filters over the first multiple of eight samples of a stretch, as
    /// the 128-bit loop runs them four at a time; returns the samples done.
    ZENTAVO_WIDE static int all_pass_stretch_wide(float* x, float* const (&buffers)[kAllPasses], int stretch) noexcept {
        const __m256 half = _mm256_set1_ps(0.5f);
        int k = 0;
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
        const bool steady = !damping_.isSmoothing() && !feedback_.isSmoothing();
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
#if ZENTAVO_WIDE_REGISTERS
            if (wide_registers) {
                const auto combs = steady ? &comb_stretch_wide<true> : &comb_stretch_wide<false>;
                k = combs(read, last, input + i, damp + i, undamp + i, feedback + i, out[0] + i, out[1] + i, stretch);
            }
#endif
#if defined(__SSE2__)
            const auto combs = steady ? &comb_stretch_sse<true> : &comb_stretch_sse<false>;
            k = combs(read, last, input + i, damp + i, undamp + i, feedback + i, out[0] + i, out[1] + i, k, stretch);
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
        // All-pass filters in series: in stretches over which none of a channel's lines wraps,
        // each sample goes through the four in turn while it is in a register.
        for (int c = 0; c < 2; ++c) {
            float* x = out[c];
            auto& lines = all_passes_[c];
            for (int i = 0; i < n;) {
                int stretch = n - i;
                for (const Line& line : lines) stretch = std::min(stretch, line.size() - line.index);
                float* buffers[kAllPasses];
                for (int j = 0; j < kAllPasses; ++j) buffers[j] = lines[j].buffer.data() + lines[j].index;
                int k = 0;
#if ZENTAVO_WIDE_REGISTERS
                if (wide_registers) k = all_pass_stretch_wide(x + i, buffers, stretch);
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
#if ZENTAVO_WIDE_REGISTERS
        if (wide_registers) {
            mix_wide(left, right, out, wet1, wet2, dry, n);
            return;
        }
#endif
        mix(left, right, out, wet1, wet2, dry, n);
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
#if ZENTAVO_WIDE_REGISTERS
    /// The same loop, which the compiler turns into eight samples at a time.
    ZENTAVO_WIDE static void mix_wide(float* left, float* right, const float (&out)[2][kPiece],
                                      const float* wet1, const float* wet2, const float* dry, int n) noexcept {
        mix(left, right, out, wet1, wet2, dry, n);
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
