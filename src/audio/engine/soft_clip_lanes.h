// The soft clip's lanes, included by soft_clip.cpp (four lanes, SSE2) and soft_clip_avx2.cpp
// (eight lanes, built for AVX2) with LANES defined: tanh in the C library's own steps (tanh from
// expm1 of twice the magnitude, expm1 by reduction to [-ln2/2, ln2/2] and its rational
// approximation). Every branch of the one-sample code is computed for all lanes and each lane
// keeps the result of the branch it would have taken, so each value is bit for bit the
// library's. Both files are built without contraction into fused multiply-adds (CMakeLists.txt):
// a fused step rounds once where the library rounds twice. Everything here has internal linkage,
// so no function built for AVX2 can stand in for one of the other file.
#pragma once

#include <math.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef LANES
#error "define LANES before including soft_clip_lanes.h"
#endif

namespace zentavo::audio {
namespace {

using Floats = float __attribute__((vector_size(4 * LANES)));
using Words = std::uint32_t __attribute__((vector_size(4 * LANES)));
using Ints = std::int32_t __attribute__((vector_size(4 * LANES)));

inline Words bits_of(Floats v) noexcept { return __builtin_bit_cast(Words, v); }
inline Floats floats_of(Words v) noexcept { return __builtin_bit_cast(Floats, v); }
inline Ints ints_of(Floats v) noexcept { return __builtin_bit_cast(Ints, v); }
inline Words words_of(Ints v) noexcept { return __builtin_bit_cast(Words, v); }
inline Floats splat(float value) noexcept { return Floats{} + value; }

/// mask ? a : b, lane by lane (mask lanes are all ones or all zeros).
inline Floats pick(Ints mask, Floats a, Floats b) noexcept {
    const Words m = words_of(mask);
    return floats_of((m & bits_of(a)) | (~m & bits_of(b)));
}

/// expm1 of arguments tanh passes on: -2 < y < 44 (finite).
inline Floats expm1_lanes(Floats y) noexcept {
    constexpr float ln2_hi = 6.9313812256e-01f, ln2_lo = 9.0580006145e-06f, inv_ln2 = 1.4426950216e+00f;
    constexpr float q1 = -3.3333335072e-02f, q2 = 1.5873016091e-03f, q3 = -7.9365076090e-05f,
                    q4 = 4.0082177293e-06f, q5 = -2.0109921195e-07f;
    const Ints magnitude = ints_of(y) & 0x7fffffff;
    const Ints negative = ints_of(y) < 0;

    // Argument reduction: y = k ln2 + x, with c the rounding error of x. Above half ln2 k is
    // +-1 up to 1.5 ln2, otherwise the nearest whole number of ln2s; below, k is 0.
    const Ints reduced = magnitude > 0x3eb17218;
    const Ints near = magnitude < 0x3f851592;
    const Floats half = pick(negative, splat(-0.5f), splat(0.5f));
    const Ints nearest = __builtin_convertvector(inv_ln2 * y + half, Ints);  // truncated, as a cast is
    const Ints one_step = negative ? Ints{} - 1 : Ints{} + 1;
    const Ints k = reduced & (near ? one_step : nearest);
    const Floats kf = __builtin_convertvector(k, Floats);
    const Floats hi = y - kf * ln2_hi;  // k ln2_hi is exact; for k = +-1 and 0 the library's own steps
    const Floats lo = kf * ln2_lo;
    const Floats x = hi - lo;
    const Floats c = (hi - x) - lo;

    const Floats hfx = 0.5f * x;
    const Floats hxs = x * hfx;
    const Floats r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    const Floats t = 3.0f - r1 * hfx;
    const Floats e = hxs * ((r1 - t) / (6.0f - x * t));

    const Floats k_zero = x - (x * e - hxs);
    const Floats ec = (x * (e - c) - c) - hxs;
    const Floats k_minus_one = 0.5f * (x - ec) - 0.5f;
    const Floats k_one = pick(x < -0.25f, -2.0f * (ec - (x + 0.5f)), 1.0f + 2.0f * (x - ec));
    // Multiplying by 2^k: k added to the exponent field.
    const Words exponent = words_of(k) << 23;
    const Floats far = floats_of(bits_of(1.0f - (ec - x)) + exponent) - 1.0f;
    // In unsigned words: a lane whose tanh is 1 anyway may carry any k, and its difference must
    // not overflow.
    const Words minus_k = (0x7fu - words_of(k)) << 23;
    const Floats two_to_minus_k = floats_of(minus_k);
    const Floats low_k = floats_of(bits_of((1.0f - two_to_minus_k) - (ec - x)) + exponent);  // 1 - 2^-k is exact
    const Floats high_k = floats_of(bits_of((x - (ec + two_to_minus_k)) + 1.0f) + exponent);

    Floats result = k_zero;
    result = pick(k == -1, k_minus_one, result);
    result = pick(k == 1, k_one, result);
    result = pick((k <= -2) | (k > 56), far, result);
    result = pick((k >= 2) & (k < 23), low_k, result);
    result = pick((k >= 23) & (k <= 56), high_k, result);
    return pick(magnitude < 0x33000000, y, result);  // |y| < 2^-25: y itself
}

/// tanh of four finite values.
inline Floats tanh_lanes(Floats v) noexcept {
    const Words word = bits_of(v);
    const Ints magnitude = ints_of(v) & 0x7fffffff;
    const Floats absolute = floats_of(word & 0x7fffffffu);
    const Ints from_one = magnitude >= 0x3f800000;
    // |v| >= 1: 1 - 2 / (expm1(2|v|) + 2); below: -t / (t + 2) with t = expm1(-2|v|).
    const Floats t = expm1_lanes(pick(from_one, 2.0f * absolute, -2.0f * absolute));
    // Both forms divide by t + 2: one division with the numerator of each lane's form.
    const Floats quotient = pick(from_one, splat(2.0f), -t) / (t + 2.0f);
    Floats z = pick(from_one, 1.0f - quotient, quotient);
    z = pick(magnitude >= 0x41b00000, splat(1.0f), z);  // |v| >= 22: 1 (1 - 1e-30 rounded)
    const Floats signed_z = floats_of(bits_of(z) | (word & 0x80000000u));
    return pick(magnitude < 0x24000000, v * (1.0f + v), signed_z);  // |v| < 2^-55 (and 0): v
}

/// samples[i] = tanh(samples[i]); a group holding a value that is not finite goes through tanhf.
inline void soft_clip_lanes(float* samples, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + LANES <= count; i += LANES) {
        Floats v;
        std::memcpy(&v, samples + i, sizeof v);
        const Ints finite = (ints_of(v) & 0x7fffffff) < 0x7f800000;
        bool all_finite = true;
        for (std::size_t k = 0; k < LANES; ++k) all_finite = all_finite && finite[k] != 0;
        if (!all_finite) {
            for (std::size_t k = 0; k < LANES; ++k) samples[i + k] = ::tanhf(samples[i + k]);
            continue;
        }
        const Floats out = tanh_lanes(v);
        std::memcpy(samples + i, &out, sizeof out);
    }
    for (; i < count; ++i) samples[i] = ::tanhf(samples[i]);
}

}  // namespace
}  // namespace zentavo::audio
