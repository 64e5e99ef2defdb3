// The limiter.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

std::unique_ptr<BuiltinEffect> make_limiter(double sample_rate);
/// Deck k's limiter (made by make_limiter, its settings taken) over deck k's rows, for every
/// deck of `rows`, the decks' compressor stages side by side.
void process_limiters_together(BuiltinEffect* const* limiters, const EffectGroupRows& rows, int frames) noexcept;

}  // namespace zentavo::audio::builtin
