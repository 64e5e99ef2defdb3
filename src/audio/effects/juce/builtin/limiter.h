// The limiter.
#pragma once

#include "audio/effects/juce/builtin_effect.h"

#include <memory>

namespace zentavo::audio::builtin {

std::unique_ptr<BuiltinEffect> make_limiter(double sample_rate);

}  // namespace zentavo::audio::builtin
