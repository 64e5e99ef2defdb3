// The C entry points of one backend: checks common to every kind, then the kind's own operation.
#include <cstring>

#include "registry.h"
#include "utf8.h"

using namespace vocel::native;

namespace {


// Tells a null handle apart from a backend that has not started yet. It runs before the other
// arguments are looked at, so a null output pointer on a backend that has not started still
// answers VOCEL_ERROR_NOT_INITIALIZED.
VocelResult check_ready(VocelBackend* b) {
    if (!b || !b->impl) return VOCEL_ERROR_INVALID_PARAM;
    if (!b->impl->initialized) return VOCEL_ERROR_NOT_INITIALIZED;
    return VOCEL_OK;
}

VocelResult check_text(VocelBackend* b, const char* text) {
    // Using the result as the condition relies on VOCEL_OK being zero: any other code is passed
    // straight back.
    if (VocelResult r = check_ready(b)) return r;
    // Empty text is refused here, so an empty speak with interrupt set never reaches the backend
    // and does not silence it; that takes vocel_backend_stop.
    if (!text || !*text) return VOCEL_ERROR_INVALID_PARAM;
    if (!valid_utf8(text)) return VOCEL_ERROR_INVALID_UTF8;
    return VOCEL_OK;
}

// Runs a backend call so that no C++ exception crosses the C boundary, where the caller could not
// handle it. Running out of memory keeps its own code; anything else thrown becomes
// VOCEL_ERROR_INTERNAL.
template <typename F> VocelResult guarded(F&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return VOCEL_ERROR_MEMORY_FAILURE;
    } catch (...) {
        return VOCEL_ERROR_INTERNAL;
    }
}

}  // namespace

// Generates a getter: `slot` is the BackendImpl method that fills `out`. The null check here is
// what lets backends write through the pointer without testing it.
#define VOCEL_OUT_CALL(fn, slot, type)                                              \
    VOCEL_API VocelResult fn(VocelBackend* b, type* out) {                          \
        if (VocelResult r = check_ready(b)) return r;                               \
        if (!out) return VOCEL_ERROR_INVALID_PARAM;                                 \
        return guarded([&] { return b->impl->slot(out); });                         \
    }
// Generates a setter. The value is passed on unchecked, so each backend decides its own range; the
// eSpeak one, for instance, refuses a volume of 1.5.
#define VOCEL_VALUE_CALL(fn, slot, type)                                            \
    VOCEL_API VocelResult fn(VocelBackend* b, type value) {                         \
        if (VocelResult r = check_ready(b)) return r;                               \
        return guarded([&] { return b->impl->slot(value); });                       \
    }
#define VOCEL_ACTION_CALL(fn, slot)                                                 \
    VOCEL_API VocelResult fn(VocelBackend* b) {                                     \
        if (VocelResult r = check_ready(b)) return r;                               \
        return guarded([&] { return b->impl->slot(); });                            \
    }

extern "C" {

// Cannot use check_ready, because here a backend that has not started is the normal case. A failed
// start leaves the flag false, so the caller may try again.
VOCEL_API VocelResult vocel_backend_initialize(VocelBackend* b) {
    if (!b || !b->impl) return VOCEL_ERROR_INVALID_PARAM;
    if (b->impl->initialized) return VOCEL_ERROR_ALREADY_INITIALIZED;
    return guarded([&] {
        if (!b->impl->is_supported()) return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        VocelResult r = b->impl->initialize();
        // A backend that says it was already running counts as started too, but the caller still
        // gets that code rather than VOCEL_OK.
        if (r == VOCEL_OK || r == VOCEL_ERROR_ALREADY_INITIALIZED) b->impl->initialized = true;
        return r;
    });
}

// Drops this handle's share only: an implementation obtained through acquire lives on while
// another handle holds it. Null is allowed, as delete ignores it.
VOCEL_API void vocel_backend_free(VocelBackend* b) { delete b; }

// Works before initialisation. The text belongs to the backend's kind, so the caller must not free
// it.
VOCEL_API const char* vocel_backend_name(VocelBackend* b) { return b && b->kind ? b->kind->name.c_str() : ""; }

VOCEL_API uint64_t vocel_backend_get_features(VocelBackend* b) { return b && b->kind ? b->kind->features : 0; }

VOCEL_API VocelResult vocel_backend_speak(VocelBackend* b, const char* text, bool interrupt) {
    if (VocelResult r = check_text(b, text)) return r;
    return guarded([&] { return b->impl->speak(text, interrupt); });
}

VOCEL_API VocelResult vocel_backend_output(VocelBackend* b, const char* text, bool interrupt) {
    if (VocelResult r = check_text(b, text)) return r;
    return guarded([&] { return b->impl->output(text, interrupt); });
}

VOCEL_API VocelResult vocel_backend_braille(VocelBackend* b, const char* text) {
    if (VocelResult r = check_text(b, text)) return r;
    return guarded([&] { return b->impl->braille(text); });
}

VOCEL_API VocelResult vocel_backend_speak_to_memory(VocelBackend* b, const char* text, VocelAudioCallback callback,
                                                    void* userdata) {
    if (VocelResult r = check_text(b, text)) return r;
    // Checked after the text, so when both are bad the caller sees the error for the text.
    if (!callback) return VOCEL_ERROR_INVALID_PARAM;
    return guarded([&] { return b->impl->speak_to_memory(text, callback, userdata); });
}

// Operations that a backend kind does not override fall through to BackendImpl and answer
// VOCEL_ERROR_NOT_IMPLEMENTED.
VOCEL_ACTION_CALL(vocel_backend_stop, stop)
VOCEL_ACTION_CALL(vocel_backend_pause, pause)
VOCEL_ACTION_CALL(vocel_backend_resume, resume)
VOCEL_ACTION_CALL(vocel_backend_refresh_voices, refresh_voices)
VOCEL_OUT_CALL(vocel_backend_is_speaking, is_speaking, bool)
VOCEL_VALUE_CALL(vocel_backend_set_volume, set_volume, float)
VOCEL_OUT_CALL(vocel_backend_get_volume, get_volume, float)
VOCEL_VALUE_CALL(vocel_backend_set_rate, set_rate, float)
VOCEL_OUT_CALL(vocel_backend_get_rate, get_rate, float)
VOCEL_VALUE_CALL(vocel_backend_set_pitch, set_pitch, float)
VOCEL_OUT_CALL(vocel_backend_get_pitch, get_pitch, float)
VOCEL_OUT_CALL(vocel_backend_count_voices, count_voices, size_t)
VOCEL_OUT_CALL(vocel_backend_get_voice, get_voice, size_t)
VOCEL_VALUE_CALL(vocel_backend_set_voice, set_voice, size_t)
VOCEL_OUT_CALL(vocel_backend_get_channels, get_channels, size_t)
VOCEL_OUT_CALL(vocel_backend_get_sample_rate, get_sample_rate, size_t)
VOCEL_OUT_CALL(vocel_backend_get_bit_depth, get_bit_depth, size_t)

VOCEL_API VocelResult vocel_backend_get_voice_name(VocelBackend* b, size_t index, const char** out) {
    if (VocelResult r = check_ready(b)) return r;
    if (!out) return VOCEL_ERROR_INVALID_PARAM;
    // The index is checked by the backend, not here. The returned text stays the backend's
    // property; with eSpeak it points into the voice list and is valid only until the next
    // refresh_voices.
    return guarded([&] { return b->impl->get_voice_name(index, out); });
}

VOCEL_API VocelResult vocel_backend_get_voice_language(VocelBackend* b, size_t index, const char** out) {
    if (VocelResult r = check_ready(b)) return r;
    if (!out) return VOCEL_ERROR_INVALID_PARAM;
    return guarded([&] { return b->impl->get_voice_language(index, out); });
}

}  // extern "C"
