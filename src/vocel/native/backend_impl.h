// The inside of one native backend: every operation answers VOCEL_ERROR_NOT_IMPLEMENTED unless the
// backend kind overrides it. Threads: the caller serialises calls into one object.
#pragma once

#include <cstdint>
#include <string>

#include "vocel.h"

namespace vocel::native {

class BackendImpl {
public:
    virtual ~BackendImpl() = default;

    virtual bool is_supported() { return true; }
    virtual VocelResult initialize() { return VOCEL_OK; }
    virtual VocelResult speak(const char*, bool) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult output(const char* text, bool interrupt) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult braille(const char*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult speak_to_memory(const char*, VocelAudioCallback, void*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult stop() { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult pause() { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult resume() { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult is_speaking(bool*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult set_volume(float) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_volume(float*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult set_rate(float) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_rate(float*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult set_pitch(float) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_pitch(float*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult refresh_voices() { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult count_voices(size_t*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_voice_name(size_t, const char**) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_voice_language(size_t, const char**) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_voice(size_t*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult set_voice(size_t) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_channels(size_t*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_sample_rate(size_t*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }
    virtual VocelResult get_bit_depth(size_t*) { return VOCEL_ERROR_NOT_IMPLEMENTED; }

    /// Set once initialize() has succeeded (checked by the C entry points).
    bool initialized = false;
};

/// Maps a fraction 0..1 onto lo..hi with mid at 0.5 (values outside 0..1 are clamped).
int scale_fraction(float value, int lo, int mid, int hi);

}  // namespace vocel::native
