// The vectorised arithmetic of the built-in effects against the standard library's: the chorus
// LFO's sine and the compressors' gain power.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "audio/effects/juce/dsp_math.h"

namespace {

float ulp_of(float x) { return std::nextafter(std::fabs(x), 2.0f) - std::fabs(x); }

}  // namespace

// Over the LFO's whole range (an evenly spread million arguments, the ends and a length that is no
// multiple of four, so the tail runs too), each sine is std::sin's or one unit in the last place
// beside it, and it is the float nearest the sine worked out in double far more often than not.
TEST(DspMath, SineIsTheNearestFloat) {
    constexpr std::size_t kCount = 1000003;
    const float lowest = -3.14159274f, highest = 3.14159274f;  // float pi rounds up
    std::vector<float> in(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        in[i] = lowest + (highest - lowest) * static_cast<float>(i) / static_cast<float>(kCount - 1);
    in.front() = lowest;
    in.back() = highest;
    in[kCount / 2] = 0.0f;
    in[kCount / 3] = 1.5707964f;  // the fold at pi / 2
    std::vector<float> out(kCount);
    zentavo::audio::sine_block(in.data(), out.data(), kCount);
    std::size_t off_nearest = 0, worst_index = 0;
    float worst = 0.0f;
    for (std::size_t i = 0; i < kCount; ++i) {
        const float reference = std::sin(in[i]);
        const float difference = std::fabs(out[i] - reference);
        if (difference > worst) worst = difference, worst_index = i;
        ASSERT_LE(difference, ulp_of(reference)) << "sin(" << in[i] << ")";
        if (out[i] != static_cast<float>(std::sin(static_cast<double>(in[i])))) ++off_nearest;
    }
    EXPECT_LT(off_nearest, kCount / 10000) << "worst at " << in[worst_index];
    EXPECT_EQ(out[kCount / 2], 0.0f);
    // In place, as the LFO runs it.
    std::vector<float> same = in;
    zentavo::audio::sine_block(same.data(), same.data(), kCount);
    EXPECT_EQ(same, out);
}

#if defined(__SSE2__)
// 2^(e log2 b), as the compressors take their gain, stays close to std::pow(b, e) for every
// exponent a ratio gives (1 / ratio - 1: from 0 down to nearly -1) and every base from the
// threshold up: within 2e-6 up to 120 dB above it, and within 4e-6 up to 200 dB above it (the
// lowest threshold under a full-scale peak), where log2 of the base is large enough that its
// float rounding shows.
TEST(DspMath, PowerFromLog2AndExp2StaysWithinAFewPartsInAMillionOfPow) {
    const float exponents[] = {0.0f, -0.00990099f, -1.0f / 3.0f, -0.5f, -0.75f, -0.95f, -0.999f};
    struct Range {
        float decibels_above;
        double bound;
    };
    for (const Range range : {Range{120.0f, 2e-6}, Range{200.0f, 4e-6}}) {
        SCOPED_TRACE(range.decibels_above);
        double worst = 0.0;
        for (const float exponent : exponents) {
            constexpr int kSteps = 40000;
            for (int step = 0; step <= kSteps; step += 4) {
                alignas(16) float bases[4], powers[4];
                for (int k = 0; k < 4; ++k)
                    bases[k] = std::pow(10.0f, range.decibels_above / 20.0f * static_cast<float>(step + k) / kSteps);
                _mm_store_ps(powers, zentavo::audio::exp2_ps(_mm_mul_ps(
                                         _mm_set1_ps(exponent), zentavo::audio::log2_ps(_mm_load_ps(bases)))));
                for (int k = 0; k < 4; ++k) {
                    const double reference = std::pow(static_cast<double>(bases[k]), static_cast<double>(exponent));
                    worst = std::max(worst, std::fabs(powers[k] - reference) / reference);
                }
            }
        }
        EXPECT_LE(worst, range.bound);
    }
}
#endif

#if ZENTAVO_WIDE_REGISTERS
namespace {

/// base ^ exponent of eight bases in one 256-bit register, as the compressors take it.
ZENTAVO_WIDE_WORDS void wide_powers(const float* bases, float exponent, float* out) {
    using zentavo::audio::exp2_ps, zentavo::audio::log2_ps;
    _mm256_storeu_ps(out, exp2_ps(_mm256_mul_ps(_mm256_set1_ps(exponent), log2_ps(_mm256_loadu_ps(bases)))));
}

}  // namespace

// The 256-bit paths give the 128-bit paths' values bit for bit: the sine over the LFO's range and
// the gain power's log2 and exp2 over bases from far below to far above a threshold (whose log2
// spans the exponent's whole range, both sides of the mantissa's fold and exp2's limits).
TEST(DspMath, WideRegistersGiveTheNarrowPathsValues) {
    if (!zentavo::audio::wide_word_registers) GTEST_SKIP() << "no AVX2 here (or ZENTAVO_NARROW_REGISTERS set)";
    constexpr std::size_t kCount = 200003;
    std::vector<float> in(kCount), wide(kCount), narrow(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        in[i] = -3.14159274f + 6.28318548f * static_cast<float>(i) / static_cast<float>(kCount - 1);
    zentavo::audio::sine_block(in.data(), wide.data(), kCount);
    zentavo::audio::sine_block(in.data(), narrow.data(), kCount, false);
    EXPECT_EQ(wide, narrow);

    const float exponents[] = {0.0f, -0.75f, -0.999f, 40.0f};  // 40: past exp2's upper limit
    for (const float exponent : exponents) {
        for (std::size_t i = 0; i + 8 <= kCount; i += 8) {
            alignas(16) float bases[8], from_wide[8], from_narrow[8];
            for (int k = 0; k < 8; ++k) bases[k] = std::ldexp(1.0f + static_cast<float>((i + k) % 997) / 997.0f,
                                                              static_cast<int>((i / 8) % 252) - 125);
            wide_powers(bases, exponent, from_wide);
            for (int half = 0; half < 2; ++half)
                _mm_store_ps(from_narrow + 4 * half,
                             zentavo::audio::exp2_ps(_mm_mul_ps(_mm_set1_ps(exponent),
                                                                zentavo::audio::log2_ps(_mm_load_ps(bases + 4 * half)))));
            for (int k = 0; k < 8; ++k) ASSERT_EQ(from_wide[k], from_narrow[k]) << bases[k] << " ^ " << exponent;
        }
    }
}
#endif
