// The equaliser bands: a low shelf, a peak and a high shelf.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

/// eq_low a low shelf, eq_mid a peak, eq_high a high shelf.
std::unique_ptr<BuiltinEffect> make_filter_band(EffectType type, double sample_rate);

}  // namespace zentavo::audio::builtin
