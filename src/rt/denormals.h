// Flush-to-zero for the render path. A decaying feedback value (a compressor's envelope in
// silence, a filter's state) ends in the subnormal range, where each multiply costs the
// processor a hundred cycles or more; a deck that falls silent would then cost far more than one
// that plays. With flush-to-zero and denormals-are-zero set, such values are zero instead (they
// are below 1e-38, far under anything audible).
// The render entry points of the mixer set it for the block and restore the caller's state
// after; the render threads take the calling thread's state for each run.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zentavo::rt {

/// Sets flush-to-zero and denormals-are-zero on this thread for its lifetime and puts the
/// previous control state back at the end. Real-time safe (two control-register writes).
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        const std::uint32_t wanted = saved_ | kFlushBits;
        if (wanted != saved_) _mm_setcsr(wanted);
#endif
    }
    ~ScopedFlushDenormals() {
#if defined(__x86_64__) || defined(__i386__)
        // Only the two control bits go back: the exception flags raised meanwhile stay.
        const std::uint32_t now = _mm_getcsr();
        const std::uint32_t restored = (now & ~kFlushBits) | (saved_ & kFlushBits);
        if (restored != now) _mm_setcsr(restored);
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

    /// True when this thread flushes subnormal results and inputs to zero right now.
    static bool active() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        return (_mm_getcsr() & kFlushBits) == kFlushBits;
#else
        return false;
#endif
    }

private:
    static constexpr std::uint32_t kFlushBits = 0x8040;  // MXCSR: flush-to-zero (15), denormals-are-zero (6)
    std::uint32_t saved_ = 0;
};

}  // namespace zentavo::rt
