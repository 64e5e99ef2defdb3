// The equaliser bands: a low shelf, a peak and a high shelf.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

std::unique_ptr<BuiltinEffect> make_filter_band(BuiltinEffectKind kind, double sample_rate, double cutoff, double q);

}  // namespace zentavo::audio::builtin
