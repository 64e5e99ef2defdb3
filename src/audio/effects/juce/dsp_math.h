// Vectorised arithmetic of the built-in effects' render loops: log2 and exp2 of four floats (the
// compressors' gain power) and the sine of a block of floats (the chorus's LFO). Pure functions,
// called on the audio thread and the render threads; no state, no allocation.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The effects' loops have paths for the 256-bit registers, taken when the processor has them
// (AVX; AVX2 for the paths that work on whole words in them) and ZENTAVO_NARROW_REGISTERS is not
// set, so the tests can check the 128-bit paths on such a processor too. Only the multiplies and
// adds of the other paths are used (no fused multiply-add, which rounds once where they round
// twice), so every path gives the same samples.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZENTAVO_WIDE_REGISTERS 1
#define ZENTAVO_WIDE __attribute__((target("avx")))
#define ZENTAVO_WIDE_WORDS __attribute__((target("avx2")))
#else
#define ZENTAVO_WIDE_REGISTERS 0
#endif

namespace zentavo::audio {

#if ZENTAVO_WIDE_REGISTERS
namespace detail {
inline bool narrow_registers_asked() noexcept { return std::getenv("ZENTAVO_NARROW_REGISTERS") != nullptr; }
}  // namespace detail
/// The processor has AVX and the wide paths may run (worked out before main).
inline const bool wide_registers = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0 && !detail::narrow_registers_asked();
}();
/// The processor has AVX2 (whole-word operations in the 256-bit registers) and the wide paths may run.
inline const bool wide_word_registers = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && !detail::narrow_registers_asked();
}();
#endif

#if defined(__SSE2__)
/// log2 of four positive normal floats: the exponent plus the logarithm of the mantissa (taken
/// into [sqrt(1/2), sqrt(2)) and summed as 2 atanh((m - 1) / (m + 1)), whose series is cut where
/// its next term is below 1e-9). Within a few float roundings of log2.
inline __m128 log2_ps(__m128 x) noexcept {
    const __m128i bits = _mm_castps_si128(x);
    __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    __m128 mantissa = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)),
                                                    _mm_set1_epi32(0x3f800000)));
    const __m128 above = _mm_cmpgt_ps(mantissa, _mm_set1_ps(1.41421356f));
    mantissa = _mm_or_ps(_mm_and_ps(above, _mm_mul_ps(mantissa, _mm_set1_ps(0.5f))), _mm_andnot_ps(above, mantissa));
    exponent = _mm_sub_epi32(exponent, _mm_castps_si128(above));  // a true mask is -1
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 t = _mm_div_ps(_mm_sub_ps(mantissa, one), _mm_add_ps(mantissa, one));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 series = _mm_add_ps(_mm_set1_ps(1.0f / 7.0f), _mm_mul_ps(t2, _mm_set1_ps(1.0f / 9.0f)));
    series = _mm_add_ps(_mm_set1_ps(1.0f / 5.0f), _mm_mul_ps(t2, series));
    series = _mm_add_ps(_mm_set1_ps(1.0f / 3.0f), _mm_mul_ps(t2, series));
    series = _mm_add_ps(one, _mm_mul_ps(t2, series));
    const __m128 log2_mantissa = _mm_mul_ps(_mm_mul_ps(t, series), _mm_set1_ps(2.0f * 1.44269504f));
    return _mm_add_ps(_mm_cvtepi32_ps(exponent), log2_mantissa);
}

/// 2^x of four floats, x limited to [-126, 126]: the nearest whole power set in the exponent bits
/// times 2^f for the rest f in [-1/2, 1/2] (the series of e^(f ln 2), cut below 1e-8).
inline __m128 exp2_ps(__m128 x) noexcept {
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-126.0f)), _mm_set1_ps(126.0f));
    const __m128i whole = _mm_cvtps_epi32(x);  // to nearest
    const __m128 r = _mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.693147181f));
    __m128 p = _mm_add_ps(_mm_set1_ps(1.0f / 720.0f), _mm_mul_ps(r, _mm_set1_ps(1.0f / 5040.0f)));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 120.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 24.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 6.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r, p));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(p, scale);
}
#endif

#if ZENTAVO_WIDE_REGISTERS
/// log2_ps of eight floats, lane by lane the same operations.
ZENTAVO_WIDE_WORDS inline __m256 log2_ps(__m256 x) noexcept {
    const __m256i bits = _mm256_castps_si256(x);
    __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 mantissa = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
                                                          _mm256_set1_epi32(0x3f800000)));
    const __m256 above = _mm256_cmp_ps(mantissa, _mm256_set1_ps(1.41421356f), _CMP_GT_OS);
    mantissa = _mm256_or_ps(_mm256_and_ps(above, _mm256_mul_ps(mantissa, _mm256_set1_ps(0.5f))),
                            _mm256_andnot_ps(above, mantissa));
    exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(above));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(mantissa, one), _mm256_add_ps(mantissa, one));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 series = _mm256_add_ps(_mm256_set1_ps(1.0f / 7.0f), _mm256_mul_ps(t2, _mm256_set1_ps(1.0f / 9.0f)));
    series = _mm256_add_ps(_mm256_set1_ps(1.0f / 5.0f), _mm256_mul_ps(t2, series));
    series = _mm256_add_ps(_mm256_set1_ps(1.0f / 3.0f), _mm256_mul_ps(t2, series));
    series = _mm256_add_ps(one, _mm256_mul_ps(t2, series));
    const __m256 log2_mantissa = _mm256_mul_ps(_mm256_mul_ps(t, series), _mm256_set1_ps(2.0f * 1.44269504f));
    return _mm256_add_ps(_mm256_cvtepi32_ps(exponent), log2_mantissa);
}

/// exp2_ps of eight floats, lane by lane the same operations.
ZENTAVO_WIDE_WORDS inline __m256 exp2_ps(__m256 x) noexcept {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-126.0f)), _mm256_set1_ps(126.0f));
    const __m256i whole = _mm256_cvtps_epi32(x);
    const __m256 r = _mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.693147181f));
    __m256 p = _mm256_add_ps(_mm256_set1_ps(1.0f / 720.0f), _mm256_mul_ps(r, _mm256_set1_ps(1.0f / 5040.0f)));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f / 120.0f), _mm256_mul_ps(r, p));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f / 24.0f), _mm256_mul_ps(r, p));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f / 6.0f), _mm256_mul_ps(r, p));
    p = _mm256_add_ps(_mm256_set1_ps(0.5f), _mm256_mul_ps(r, p));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(r, p));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(r, p));
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23));
    return _mm256_mul_ps(p, scale);
}
#endif

/// out[i] = sin(in[i]) for arguments in [-pi - 1e-6, pi + 1e-6] (the range of an LFO's phase
/// minus pi). Worked out in double: the argument folded into
/// [-pi/2, pi/2] by sin(x) = sin(+-pi - x), then the sine's series to the x^19 term (cut below
/// 3e-16), rounded to float once. That is the float nearest the true sine, which std::sin's float
/// overload gives too but for a rare result that it rounds the other way (one unit in the last
/// place); in and out may alias. `wide` false keeps to the 128-bit registers (for the tests: the
/// paths give the same values).
inline void sine_block(const float* in, float* out, std::size_t n, bool wide = true) noexcept;

namespace detail {
constexpr double pi = 3.141592653589793, half_pi = 1.5707963267948966;
constexpr double c3 = -1.0 / 6.0, c5 = 1.0 / 120.0, c7 = -1.0 / 5040.0, c9 = 1.0 / 362880.0,
                 c11 = -1.0 / 39916800.0, c13 = 1.0 / 6227020800.0, c15 = -1.0 / 1307674368000.0,
                 c17 = 1.0 / 355687428096000.0, c19 = -1.0 / 121645100408832000.0;

#if ZENTAVO_WIDE_REGISTERS
/// sine_block's folding and series for four doubles (a function of its own, as a lambda would
/// not take the target's registers).
ZENTAVO_WIDE inline __m256d sine_four(__m256d x) noexcept {
    const __m256d above = _mm256_cmp_pd(x, _mm256_set1_pd(half_pi), _CMP_GT_OS);
    const __m256d below = _mm256_cmp_pd(x, _mm256_set1_pd(-half_pi), _CMP_LT_OS);
    x = _mm256_or_pd(_mm256_and_pd(above, _mm256_sub_pd(_mm256_set1_pd(pi), x)), _mm256_andnot_pd(above, x));
    x = _mm256_or_pd(_mm256_and_pd(below, _mm256_sub_pd(_mm256_set1_pd(-pi), x)), _mm256_andnot_pd(below, x));
    const __m256d z = _mm256_mul_pd(x, x);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(c17), _mm256_mul_pd(z, _mm256_set1_pd(c19)));
    p = _mm256_add_pd(_mm256_set1_pd(c15), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c13), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c11), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c9), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c7), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c5), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(c3), _mm256_mul_pd(z, p));
    return _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(x, z), p));
}

/// sine_block over the first multiple of eight values, four doubles to a register: the same
/// operations lane by lane. Returns the values done.
ZENTAVO_WIDE inline std::size_t sine_wide(const float* in, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 low = _mm256_cvtpd_ps(sine_four(_mm256_cvtps_pd(_mm_loadu_ps(in + i))));
        const __m128 high = _mm256_cvtpd_ps(sine_four(_mm256_cvtps_pd(_mm_loadu_ps(in + i + 4))));
        _mm_storeu_ps(out + i, low);
        _mm_storeu_ps(out + i + 4, high);
    }
    return i;
}
#endif
}  // namespace detail

inline void sine_block(const float* in, float* out, std::size_t n, bool wide) noexcept {
    using namespace detail;
    std::size_t i = 0;
#if ZENTAVO_WIDE_REGISTERS
    if (wide && wide_registers) i = sine_wide(in, out, n);
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    const __m128d upper = _mm_set1_pd(half_pi), lower = _mm_set1_pd(-half_pi);
    const __m128d plus_pi = _mm_set1_pd(pi), minus_pi = _mm_set1_pd(-pi);
    const auto two = [&](__m128d x) noexcept {
        const __m128d above = _mm_cmpgt_pd(x, upper), below = _mm_cmplt_pd(x, lower);
        x = _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(plus_pi, x)), _mm_andnot_pd(above, x));
        x = _mm_or_pd(_mm_and_pd(below, _mm_sub_pd(minus_pi, x)), _mm_andnot_pd(below, x));
        const __m128d z = _mm_mul_pd(x, x);
        __m128d p = _mm_add_pd(_mm_set1_pd(c17), _mm_mul_pd(z, _mm_set1_pd(c19)));
        p = _mm_add_pd(_mm_set1_pd(c15), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c13), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c11), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c9), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c7), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c5), _mm_mul_pd(z, p));
        p = _mm_add_pd(_mm_set1_pd(c3), _mm_mul_pd(z, p));
        return _mm_add_pd(x, _mm_mul_pd(_mm_mul_pd(x, z), p));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128 low = _mm_cvtpd_ps(two(_mm_cvtps_pd(x)));
        const __m128 high = _mm_cvtpd_ps(two(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
        _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
    }
#endif
    for (; i < n; ++i) {
        double x = in[i];
        if (x > half_pi) x = pi - x;
        if (x < -half_pi) x = -pi - x;
        const double z = x * x;
        double p = c17 + z * c19;
        p = c15 + z * p;
        p = c13 + z * p;
        p = c11 + z * p;
        p = c9 + z * p;
        p = c7 + z * p;
        p = c5 + z * p;
        p = c3 + z * p;
        out[i] = static_cast<float>(x + (x * z) * p);
    }
}

}  // namespace zentavo::audio

#if ZENTAVO_WIDE_REGISTERS
// The paths that take the AVX-512 instruction set (F, VL and DQ): its 32 registers, in 256 or
// 512 bits. That set has fused multiply-add, so a file with such a path is built with
// -ffp-contract=off (as the reverb is), or its multiplies and adds may be fused.
#define ZENTAVO_WIDEST __attribute__((target("avx2,avx512f,avx512vl,avx512dq")))
namespace zentavo::audio {
/// The processor has AVX-512 F, VL and DQ and the widest paths may run: not when
/// ZENTAVO_NARROW_REGISTERS is set, nor when ZENTAVO_NO_AVX512 is (for the tests of the 256-bit
/// paths on such a processor).
inline const bool widest_registers = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx2") != 0 &&
           !detail::narrow_registers_asked() && std::getenv("ZENTAVO_NO_AVX512") == nullptr;
}();
}  // namespace zentavo::audio
#endif
