// The compressor.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

class BlockCompressor;

std::unique_ptr<BuiltinEffect> make_compressor(double sample_rate);
/// The stage of an effect that make_compressor made (audio side, for a caller that runs it itself).
BlockCompressor& compressor_stage(BuiltinEffect& compressor) noexcept;
/// The stages of deck k's compressor (made by make_compressor, its settings taken) over deck
/// k's rows, for every deck of `rows`, side by side.
void process_compressors_together(BuiltinEffect* const* compressors, const EffectGroupRows& rows, int frames) noexcept;

}  // namespace zentavo::audio::builtin
