// The chorus.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

// Hands the caller sole ownership of a new chorus, held as a BuiltinEffect.
std::unique_ptr<BuiltinEffect> make_chorus(double sample_rate);

}  // namespace zentavo::audio::builtin
