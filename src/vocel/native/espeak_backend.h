// eSpeak NG synthesis into memory: mono 16-bit audio at the engine's rate (22050 Hz), delivered
// as floats. Threads: the engine is process-wide, so every call takes one global lock.
#pragma once

#include <memory>

#include "backend_impl.h"

namespace vocel::native {

inline constexpr std::uint64_t ESPEAK_FEATURES =
    VOCEL_FEATURE_IS_SUPPORTED_AT_RUNTIME | VOCEL_FEATURE_SPEAK_TO_MEMORY | VOCEL_FEATURE_SET_VOLUME |
    VOCEL_FEATURE_GET_VOLUME | VOCEL_FEATURE_SET_RATE | VOCEL_FEATURE_GET_RATE | VOCEL_FEATURE_SET_PITCH |
    VOCEL_FEATURE_GET_PITCH | VOCEL_FEATURE_REFRESH_VOICES | VOCEL_FEATURE_COUNT_VOICES |
    VOCEL_FEATURE_GET_VOICE_NAME | VOCEL_FEATURE_GET_VOICE_LANGUAGE | VOCEL_FEATURE_GET_VOICE |
    VOCEL_FEATURE_SET_VOICE | VOCEL_FEATURE_GET_CHANNELS | VOCEL_FEATURE_GET_SAMPLE_RATE |
    VOCEL_FEATURE_GET_BIT_DEPTH;

std::unique_ptr<BackendImpl> make_espeak_backend();

}  // namespace vocel::native
