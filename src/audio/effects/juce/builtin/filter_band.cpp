// The equaliser bands: a low shelf, a peak and a high shelf.
#include "audio/effects/juce/builtin/filter_band.h"
#include "audio/effects/juce/builtin/block_compressor.h"
#include "audio/effects/juce/builtin/common.h"
#include "audio/effects/juce/builtin/compressor.h"

#include <cstdint>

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
    /// Bands at the front that are flat (see flat()) are passed over when every sample of the
    /// rows is one they give back unchanged.
    static void process_three(FilterBand& first, FilterBand& second, FilterBand& third, float* left, float* right,
                              int frames, BlockCompressor* compressor) noexcept {
        FilterBand* bands[3] = {&first, &second, &third};
        int flat_bands = 0;
        while (flat_bands < 3 && bands[flat_bands]->flat()) ++flat_bands;
        if (flat_bands > 0 && !passed_unchanged(left, right, frames)) flat_bands = 0;
        switch (flat_bands) {
        case 0:
            run_bands<3>(bands, left, right, frames, compressor);
            break;
        case 1:
            run_bands<2>(bands + 1, left, right, frames, compressor);
            break;
        case 2:
            run_bands<1>(bands + 2, left, right, frames, compressor);
            break;
        default:
            if (compressor) compressor->process(left, right, frames);
            break;
        }
    }

#if ZENTAVO_WIDE_REGISTERS
    /// process_three(firsts[k], seconds[k], thirds[k], ..., compressors ? compressors[k] :
    /// nullptr) over deck k's rows for every deck of `rows`, the decks side by side in the lanes
    /// of one 256-bit register (lanes 2k and 2k + 1 deck k's left and right). The bands at the
    /// front that are flat in every deck are passed over when every deck's rows allow it.
    /// Only where wide_registers holds.
    static void process_three_together(FilterBand* const* firsts, FilterBand* const* seconds, FilterBand* const* thirds,
                                       BlockCompressor* const* compressors, const EffectGroupRows& rows,
                                       int frames) noexcept {
        int flat_bands = 3;
        for (int k = 0; k < rows.count; ++k) {
            FilterBand* bands[3] = {firsts[k], seconds[k], thirds[k]};
            int flat = 0;
            while (flat < flat_bands && bands[flat]->flat()) ++flat;
            flat_bands = std::min(flat_bands, flat);
        }
        for (int k = 0; k < rows.count && flat_bands > 0; ++k)
            if (!passed_unchanged(rows.left[k], rows.right[k], frames)) flat_bands = 0;
        FilterBand* const* const bands[3] = {firsts, seconds, thirds};
        switch (flat_bands) {
        case 0:
            run_bands_together<3>(bands, rows, frames, compressors);
            break;
        case 1:
            run_bands_together<2>(bands + 1, rows, frames, compressors);
            break;
        case 2:
            run_bands_together<1>(bands + 2, rows, frames, compressors);
            break;
        default:
            if (compressors) BlockCompressor::process_together(compressors, rows, frames);
            break;
        }
    }
#endif

private:
    /// A band at 0 dB whose design came out as b0 = 1, b1 = a1, b2 = a2 (the low shelf's and the
    /// peak's do at their cutoffs), with its state at +0: for an input x that passed_unchanged
    /// accepts, out = x * 1 + 0 = x, and both state values come out as (x * a) - (x * a) (+ 0),
    /// which is +0 again, so the band gives back every sample and keeps its state.
    bool flat() const noexcept {
        const auto& c = coefficients_;
        const auto positive_zero = [](float x) noexcept { return __builtin_bit_cast(std::uint32_t, x) == 0u; };
        return c[0] == 1.0f && c[1] == c[3] && c[2] == c[4] && std::abs(c[3]) < 0x1p62f && std::abs(c[4]) < 0x1p62f &&
               positive_zero(state_[0][0]) && positive_zero(state_[0][1]) && positive_zero(state_[1][0]) &&
               positive_zero(state_[1][1]);
    }

    /// Whether every sample of the rows is +0 or a normal number below 2^64 in magnitude: the
    /// inputs that a flat band gives back as they are. (A negative zero may come out as +0, an
    /// infinity or NaN turns its state into NaN, a subnormal value is read as zero when those are
    /// flushed, and a product of a huge value with a coefficient could overflow.)
    static bool passed_unchanged(const float* left, const float* right, int frames) noexcept {
        constexpr std::int32_t smallest_normal = 0x00800000, limit = 0x5f800000;  // 2^-126 and 2^64
        int i = 0;
        bool plain = true;
#if defined(__SSE2__)
        // As words: the magnitude's bits in range, or every bit clear (+0; -0 is the sign bit alone).
        const __m128i below_normal = _mm_set1_epi32(smallest_normal - 1), above = _mm_set1_epi32(limit);
        const __m128i zero = _mm_setzero_si128(), magnitude = _mm_set1_epi32(0x7fffffff);
        __m128i all = _mm_set1_epi32(-1);
        for (; i + 4 <= frames; i += 4) {
            for (const float* row : {left, right}) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                const __m128i m = _mm_and_si128(w, magnitude);
                const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(m, below_normal), _mm_cmpgt_epi32(above, m));
                all = _mm_and_si128(all, _mm_or_si128(normal, _mm_cmpeq_epi32(w, zero)));
            }
        }
        plain = _mm_movemask_epi8(all) == 0xffff;
#endif
        for (; i < frames; ++i) {
            for (const float* row : {left, right}) {
                const auto w = __builtin_bit_cast(std::int32_t, row[i]);
                const std::int32_t m = w & 0x7fffffff;
                plain = plain && (w == 0 || (m >= smallest_normal && m < limit));
            }
        }
        return plain;
    }

    /// process_three's loop for the last kCount bands (bands[0] to bands[kCount - 1] in turn).
    template <int kCount>
    static void run_bands(FilterBand* const* bands, float* left, float* right, int frames,
                          BlockCompressor* compressor) noexcept {
        float b0[kCount], b1[kCount], b2[kCount], a1[kCount], a2[kCount], l1[kCount], l2[kCount], r1[kCount],
            r2[kCount];
        for (int k = 0; k < kCount; ++k) {
            const auto& c = bands[k]->coefficients_;
            b0[k] = c[0], b1[k] = c[1], b2[k] = c[2], a1[k] = c[3], a2[k] = c[4];
            l1[k] = bands[k]->state_[0][0], l2[k] = bands[k]->state_[0][1];
            r1[k] = bands[k]->state_[1][0], r2[k] = bands[k]->state_[1][1];
        }
        int i = 0;
#if defined(__SSE2__)
        // The two channels side by side in the low lanes of one register (lane 0 left, 1 right).
        __m128 vb0[kCount], vb1[kCount], vb2[kCount], va1[kCount], va2[kCount], v1[kCount], v2[kCount];
        for (int k = 0; k < kCount; ++k) {
            vb0[k] = _mm_set1_ps(b0[k]), vb1[k] = _mm_set1_ps(b1[k]), vb2[k] = _mm_set1_ps(b2[k]);
            va1[k] = _mm_set1_ps(a1[k]), va2[k] = _mm_set1_ps(a2[k]);
            v1[k] = _mm_setr_ps(l1[k], r1[k], 0.0f, 0.0f);
            v2[k] = _mm_setr_ps(l2[k], r2[k], 0.0f, 0.0f);
        }
        const auto step = [&](float* l, float* r) noexcept {
            __m128 in = _mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r));
            for (int k = 0; k < kCount; ++k) {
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
        for (int k = 0; k < kCount; ++k) {
            alignas(16) float lanes[2][4];
            _mm_store_ps(lanes[0], v1[k]);
            _mm_store_ps(lanes[1], v2[k]);
            l1[k] = lanes[0][0], r1[k] = lanes[0][1], l2[k] = lanes[1][0], r2[k] = lanes[1][1];
        }
#endif
        for (; i < frames; ++i) {
            float in_left = left[i];
            float in_right = right[i];
            for (int k = 0; k < kCount; ++k) {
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
        for (int k = 0; k < kCount; ++k) {
            bands[k]->state_[0] = {snap_to_zero(l1[k]), snap_to_zero(l2[k])};
            bands[k]->state_[1] = {snap_to_zero(r1[k]), snap_to_zero(r2[k])};
        }
        if (compressor) compressor->process(left, right, frames);
    }

#if ZENTAVO_WIDE_REGISTERS
    /// The bands of a group and their states in lanes: band k of deck d in lanes 2d and 2d + 1.
    template <int kCount> struct GroupBands {
        __m256 b0[kCount], b1[kCount], b2[kCount], a1[kCount], a2[kCount], s1[kCount], s2[kCount];
        const EffectGroupRows* rows;

        /// run_bands' step on sample i of every deck: its rows through the bands, written back
        /// and returned.
        ZENTAVO_WIDE __m256 operator()(int i) noexcept {
            __m256 in = BlockCompressor::load_lanes(*rows, i);
            for (int k = 0; k < kCount; ++k) {
                const __m256 out = _mm256_add_ps(_mm256_mul_ps(in, b0[k]), s1[k]);
                s1[k] = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(in, b1[k]), _mm256_mul_ps(out, a1[k])), s2[k]);
                s2[k] = _mm256_sub_ps(_mm256_mul_ps(in, b2[k]), _mm256_mul_ps(out, a2[k]));
                in = out;
            }
            BlockCompressor::store_lanes(*rows, i, in);
            return in;
        }
    };

    /// run_bands for a group: bands[b][d] is band b of deck d.
    template <int kCount>
    ZENTAVO_WIDE static void run_bands_together(FilterBand* const* const* bands, const EffectGroupRows& rows,
                                                int frames, BlockCompressor* const* compressors) noexcept {
        GroupBands<kCount> group;
        group.rows = &rows;
        for (int k = 0; k < kCount; ++k) {
            alignas(32) float lanes[7][8] = {};
            for (int d = 0; d < rows.count; ++d) {
                const FilterBand& band = *bands[k][d];
                const auto& c = band.coefficients_;
                for (int j = 0; j < 5; ++j) lanes[j][2 * d] = lanes[j][2 * d + 1] = c[static_cast<std::size_t>(j)];
                lanes[5][2 * d] = band.state_[0][0], lanes[5][2 * d + 1] = band.state_[1][0];
                lanes[6][2 * d] = band.state_[0][1], lanes[6][2 * d + 1] = band.state_[1][1];
            }
            group.b0[k] = _mm256_load_ps(lanes[0]), group.b1[k] = _mm256_load_ps(lanes[1]);
            group.b2[k] = _mm256_load_ps(lanes[2]), group.a1[k] = _mm256_load_ps(lanes[3]);
            group.a2[k] = _mm256_load_ps(lanes[4]);
            group.s1[k] = _mm256_load_ps(lanes[5]), group.s2[k] = _mm256_load_ps(lanes[6]);
        }
        if (compressors) {
            BlockCompressor::process_fed_together(compressors, rows, frames, group);
        } else {
            GroupBands<kCount> local = group;  // in registers (see process_fed_together)
            for (int i = 0; i < frames; ++i) local(i);
            group = local;
        }
        for (int k = 0; k < kCount; ++k) {
            alignas(32) float lanes[2][8];
            _mm256_store_ps(lanes[0], group.s1[k]);
            _mm256_store_ps(lanes[1], group.s2[k]);
            for (int d = 0; d < rows.count; ++d) {
                FilterBand& band = *bands[k][d];
                band.state_[0] = {snap_to_zero(lanes[0][2 * d]), snap_to_zero(lanes[1][2 * d])};
                band.state_[1] = {snap_to_zero(lanes[0][2 * d + 1]), snap_to_zero(lanes[1][2 * d + 1])};
            }
        }
    }
#endif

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

void BuiltinEffect::process_filter_bands_together(BuiltinEffect* const* firsts, BuiltinEffect* const* seconds,
                                                  BuiltinEffect* const* thirds, BuiltinEffect* const* compressors,
                                                  const EffectGroupRows& rows, int frames) noexcept {
#if ZENTAVO_WIDE_REGISTERS
    if (steps_groups()) {
        using builtin::FilterBand;
        FilterBand* bands[3][EFFECT_GROUP_DECKS] = {};
        builtin::BlockCompressor* stages[EFFECT_GROUP_DECKS] = {};
        for (int k = 0; k < rows.count; ++k) {
            BuiltinEffect* deck_bands[3] = {firsts[k], seconds[k], thirds[k]};
            for (int b = 0; b < 3; ++b) {
                deck_bands[b]->take_settings();
                bands[b][k] = static_cast<FilterBand*>(deck_bands[b]);
            }
            if (compressors) {
                compressors[k]->take_settings();
                stages[k] = &builtin::compressor_stage(*compressors[k]);
            }
        }
        FilterBand::process_three_together(bands[0], bands[1], bands[2], compressors ? stages : nullptr, rows, frames);
        return;
    }
#endif
    for (int k = 0; k < rows.count; ++k)
        process_filter_bands(*firsts[k], *seconds[k], *thirds[k], rows.left[k], rows.right[k], frames,
                             compressors ? compressors[k] : nullptr);
}

}  // namespace zentavo::audio
