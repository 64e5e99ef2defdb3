// Speech Dispatcher through libspeechd: non-blocking speech, speaking state from the server's
// begin/end/cancel notifications. Threads: calls are serialised by the caller; notifications
// arrive on libspeechd's reader thread.
#pragma once

#include <memory>

#include "backend_impl.h"

namespace vocel::native {

inline constexpr std::uint64_t SPEECHD_FEATURES =
    VOCEL_FEATURE_IS_SUPPORTED_AT_RUNTIME | VOCEL_FEATURE_SPEAK | VOCEL_FEATURE_OUTPUT | VOCEL_FEATURE_IS_SPEAKING |
    VOCEL_FEATURE_STOP | VOCEL_FEATURE_PAUSE | VOCEL_FEATURE_RESUME | VOCEL_FEATURE_SET_VOLUME |
    VOCEL_FEATURE_GET_VOLUME | VOCEL_FEATURE_SET_RATE | VOCEL_FEATURE_GET_RATE | VOCEL_FEATURE_SET_PITCH |
    VOCEL_FEATURE_GET_PITCH | VOCEL_FEATURE_REFRESH_VOICES | VOCEL_FEATURE_COUNT_VOICES |
    VOCEL_FEATURE_GET_VOICE_NAME | VOCEL_FEATURE_GET_VOICE_LANGUAGE | VOCEL_FEATURE_GET_VOICE |
    VOCEL_FEATURE_SET_VOICE;

/// client_name tells the server who speaks ("vocel", or "orca" for the Orca backend).
std::unique_ptr<BackendImpl> make_speechd_backend(const char* client_name);

}  // namespace vocel::native
