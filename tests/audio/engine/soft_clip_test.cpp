// The master bus's soft clip gives the C library's tanh bit for bit: across the float range,
// densely around every point where the library's steps change branch, in groups cut at every
// offset (the scalar tail), beside values that are not finite, and with subnormals flushed as
// the render sets them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "audio/engine/soft_clip.h"
#include "rt/denormals.h"

using zentavo::audio::soft_clip;

namespace {

/// Soft-clips `values` and returns how many differ from std::tanh bit for bit (NaN matches NaN);
/// the first mismatch goes to the failure text.
using Clip = void (*)(float*, std::size_t) noexcept;

std::size_t mismatches(std::vector<float> values, std::string* first, Clip clip = &soft_clip) {
    std::vector<float> want(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) want[i] = std::tanh(values[i]);
    const std::vector<float> given = values;
    clip(values.data(), values.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(want[i]) && std::isnan(values[i])) continue;
        if (std::bit_cast<std::uint32_t>(want[i]) == std::bit_cast<std::uint32_t>(values[i])) continue;
        if (bad++ == 0 && first) {
            char text[160];
            std::snprintf(text, sizeof text, "tanh(%.9g, bits 0x%08x) gave %.9g, the library %.9g", given[i],
                          std::bit_cast<std::uint32_t>(given[i]), values[i], want[i]);
            *first = text;
        }
    }
    return bad;
}

/// Every float whose bit pattern is within `spread` of `centre`'s, both signs.
void add_around(std::vector<float>& out, float centre, std::uint32_t spread) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(std::fabs(centre));
    for (std::uint32_t b = bits > spread ? bits - spread : 0; b <= bits + spread; ++b) {
        out.push_back(std::bit_cast<float>(b));
        out.push_back(-std::bit_cast<float>(b));
    }
}

/// The points where the library's tanh or its expm1 (of twice the magnitude) take another branch.
std::vector<float> branch_points() {
    std::vector<float> points{0.0f, std::bit_cast<float>(0x24000000u), 0x1p-26f, 1.0f, 22.0f,
                              std::bit_cast<float>(0x3eb17218u) / 2.0f, std::bit_cast<float>(0x3f851592u) / 2.0f,
                              std::bit_cast<float>(0x4195b844u) / 2.0f};
    // expm1's whole multiple of ln2 changes at (n - 1/2) ln2, and its last steps at 23 and 56.
    for (int n = 2; n <= 64; ++n) points.push_back(static_cast<float>((n - 0.5) * std::log(2.0) / 2.0));
    return points;
}

}  // namespace

TEST(SoftClip, EqualsTheLibraryTanhBitForBit) {
    struct Case {
        const char* what;
        std::vector<float> values;
    };
    std::vector<Case> cases;
    {
        Case sweep{"every 251st bit pattern", {}};
        for (std::uint64_t b = 0; b < (std::uint64_t(1) << 32); b += 251)
            sweep.values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
        cases.push_back(std::move(sweep));
    }
    {
        Case dense{"around each branch point", {}};
        for (const float point : branch_points()) add_around(dense.values, point, 4096);
        cases.push_back(std::move(dense));
    }
    {
        Case audio{"sums of ten decks", {}};
        for (int i = 0; i < 200000; ++i)
            audio.values.push_back(static_cast<float>(3.0 * std::sin(i * 0.0137) * std::cos(i * 0.00071)));
        cases.push_back(std::move(audio));
    }
    cases.push_back({"not finite among finite values",
                     {0.5f, std::numeric_limits<float>::infinity(), -2.0f, 0.1f, -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 1e-30f, -0.0f, 30.0f, -0.7f}});
    // Both widths the processor may be given, and the one chosen here.
    std::vector<std::pair<const char*, Clip>> widths{{"chosen", &soft_clip},
                                                     {"four lanes", &zentavo::audio::detail::soft_clip_sse2}};
    if (zentavo::audio::detail::soft_clip_has_avx2())
        widths.emplace_back("eight lanes", &zentavo::audio::detail::soft_clip_avx2);
    for (const auto& [width, clip] : widths) {
        for (const Case& c : cases) {
            std::string first;
            EXPECT_EQ(mismatches(c.values, &first, clip), 0u) << width << ", " << c.what << ": " << first;
            // Flushed subnormals, as the render runs it: the library's tanh under the same setting.
            const zentavo::rt::ScopedFlushDenormals flush;
            EXPECT_EQ(mismatches(c.values, &first, clip), 0u)
                << width << ", " << c.what << " with subnormals flushed: " << first;
        }
    }
}

TEST(SoftClip, EveryLengthAndOffsetOfABlock) {
    // Groups of four or eight from any start, and a tail of values left over.
    const std::vector<float> source{0.3f, -1.7f, 25.0f, 0.0f, -0.0f, 1e-40f, 0.9999f, -5.0f, 3e-8f, 12.0f, -0.25f,
                                    0.6f, -3.0f, 2e-3f, 7.5f, -0.01f, 0.125f, 40.0f, -1.0f};
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length = 0; start + length <= source.size(); ++length) {
            std::vector<float> values(source.begin() + static_cast<long>(start),
                                      source.begin() + static_cast<long>(start + length));
            std::string first;
            EXPECT_EQ(mismatches(values, &first), 0u) << "start " << start << ", length " << length << ": " << first;
        }
    }
    std::vector<float> guarded{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    soft_clip(guarded.data() + 1, 3);  // only the three asked for change
    EXPECT_EQ(guarded.front(), 1.0f);
    EXPECT_EQ(guarded.back(), 5.0f);
    EXPECT_EQ(guarded[2], std::tanh(3.0f));
}
