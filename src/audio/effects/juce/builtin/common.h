// What the built-in effects share. Apart from the delay (a line of its own), each computes what
// JUCE's own processor computes, sample for sample: the gain stage runs juce_dsp's processor; the
// filter bands, compressor, chorus, limiter and reverb run JUCE's algorithms (the same
// operations in the same order) rearranged to work a block at a time, since JUCE's per-sample
// loops (a modulo index per sample, a call per sample, one channel after the other) cost several
// times more. Two functions are worked out differently (dsp_math.h): the compressors' gain power
// (within a few parts in a million of std::pow's) and the chorus LFO's sine (the float nearest the
// sine, std::sin's but for a rare unit in the last place). Only values that would make a
// processor unstable are limited where they reach it (the stored value is kept).
// Included only by the JUCE wrapper's own sources.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace zentavo::audio::builtin {

using juce::dsp::AudioBlock;
using juce::dsp::ProcessContextReplacing;
using juce::dsp::ProcessSpec;

inline ProcessSpec stereo_spec(double sample_rate) {
    return ProcessSpec{sample_rate, static_cast<juce::uint32>(EFFECT_MAX_BLOCK_FRAMES), 2};
}

/// Runs a juce_dsp processor over two channel rows (the block refers to the local pointer array).
template <typename Processor> void run_stereo(Processor& processor, float* left, float* right, int frames) noexcept {
    float* channels[2] = {left, right};
    AudioBlock<float> block(channels, 2, static_cast<std::size_t>(frames));
    processor.process(ProcessContextReplacing<float>(block));
}

/// A feedback of magnitude 1 or more makes a recirculating delay grow without bound.
inline double stable_feedback(double feedback) { return std::clamp(feedback, -0.99, 0.99); }

}  // namespace zentavo::audio::builtin
