#pragma once
// A fingerprint of rendered audio, for tests that pin output sample for sample.

#include <cstdint>
#include <cstring>
#include <vector>

namespace zentavo::test {

/// FNV-1a over the bit patterns of the samples, continuing from `hash`.
inline std::uint64_t hash_samples(const std::vector<float>& samples, std::uint64_t hash = 14695981039346656037ull) {
    for (float sample : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

}  // namespace zentavo::test
