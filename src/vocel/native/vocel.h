/* Vocel native speech core: a C interface over the platform's speech engines and screen readers.
 *
 * Every call that can fail returns VOCEL_OK (0) or one of the VOCEL_ERROR_ codes below; the text of
 * a code comes from vocel_error_string. Texts go in as NUL-terminated UTF-8. Texts handed out by the
 * core stay owned by the core (valid until the next call on the same handle, or the handle's end).
 * Handles are opaque; the caller frees what it created.
 *
 * Threads: a context and the backends it created may be used from any thread, but calls into one
 * backend must be serialised by the caller. The core calls back (availability, log records, audio,
 * backends written in the program) on threads of its own.
 */
#ifndef VOCEL_NATIVE_VOCEL_H
#define VOCEL_NATIVE_VOCEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VOCEL_API __declspec(dllexport)
#else
#define VOCEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ---------------------------------------------------------------------------- */
typedef int32_t VocelResult;

#define VOCEL_OK 0
#define VOCEL_ERROR_NOT_INITIALIZED 1
#define VOCEL_ERROR_ALREADY_INITIALIZED 2
#define VOCEL_ERROR_INVALID_OPERATION 3
#define VOCEL_ERROR_INTERNAL 4
#define VOCEL_ERROR_BACKEND_NOT_AVAILABLE 5
#define VOCEL_ERROR_NOT_IMPLEMENTED 6
#define VOCEL_ERROR_INVALID_PARAM 7
#define VOCEL_ERROR_RANGE_OUT_OF_BOUNDS 8
#define VOCEL_ERROR_INVALID_UTF8 9
#define VOCEL_ERROR_NOT_SPEAKING 10
#define VOCEL_ERROR_NOT_PAUSED 11
#define VOCEL_ERROR_ALREADY_PAUSED 12
#define VOCEL_ERROR_SPEAK_FAILURE 13
#define VOCEL_ERROR_NO_VOICES 14
#define VOCEL_ERROR_VOICE_NOT_FOUND 15
#define VOCEL_ERROR_MEMORY_FAILURE 16
#define VOCEL_ERROR_UNKNOWN 17
#define VOCEL_ERROR_INVALID_AUDIO_FORMAT 18
#define VOCEL_ERROR_INTERNAL_BACKEND_LIMIT_EXCEEDED 19
#define VOCEL_ERROR_BACKEND_ENTERED_UNDEFINED_STATE 20
#define VOCEL_ERROR_LIBRARY_LOAD_FAILED 21
#define VOCEL_ERROR_LIBRARY_INVALID 22
#define VOCEL_ERROR_INCOMPATIBLE_ABI 23

/* The message of a code: a static NUL-terminated UTF-8 text (never null). */
VOCEL_API const char* vocel_error_string(VocelResult code);

/* ---- backend ids and capabilities ------------------------------------------------------------ */
/* A backend id: the 64-bit FNV-1a hash of the backend's name; 0 is no backend. */
typedef uint64_t VocelBackendId;
#define VOCEL_BACKEND_ID_INVALID ((VocelBackendId)0)

/* Capability mask bits (bit 1 is unused). */
#define VOCEL_FEATURE_IS_SUPPORTED_AT_RUNTIME (UINT64_C(1) << 0)
#define VOCEL_FEATURE_SPEAK (UINT64_C(1) << 2)
#define VOCEL_FEATURE_SPEAK_TO_MEMORY (UINT64_C(1) << 3)
#define VOCEL_FEATURE_BRAILLE (UINT64_C(1) << 4)
#define VOCEL_FEATURE_OUTPUT (UINT64_C(1) << 5)
#define VOCEL_FEATURE_IS_SPEAKING (UINT64_C(1) << 6)
#define VOCEL_FEATURE_STOP (UINT64_C(1) << 7)
#define VOCEL_FEATURE_PAUSE (UINT64_C(1) << 8)
#define VOCEL_FEATURE_RESUME (UINT64_C(1) << 9)
#define VOCEL_FEATURE_SET_VOLUME (UINT64_C(1) << 10)
#define VOCEL_FEATURE_GET_VOLUME (UINT64_C(1) << 11)
#define VOCEL_FEATURE_SET_RATE (UINT64_C(1) << 12)
#define VOCEL_FEATURE_GET_RATE (UINT64_C(1) << 13)
#define VOCEL_FEATURE_SET_PITCH (UINT64_C(1) << 14)
#define VOCEL_FEATURE_GET_PITCH (UINT64_C(1) << 15)
#define VOCEL_FEATURE_REFRESH_VOICES (UINT64_C(1) << 16)
#define VOCEL_FEATURE_COUNT_VOICES (UINT64_C(1) << 17)
#define VOCEL_FEATURE_GET_VOICE_NAME (UINT64_C(1) << 18)
#define VOCEL_FEATURE_GET_VOICE_LANGUAGE (UINT64_C(1) << 19)
#define VOCEL_FEATURE_GET_VOICE (UINT64_C(1) << 20)
#define VOCEL_FEATURE_SET_VOICE (UINT64_C(1) << 21)
#define VOCEL_FEATURE_GET_CHANNELS (UINT64_C(1) << 22)
#define VOCEL_FEATURE_GET_SAMPLE_RATE (UINT64_C(1) << 23)
#define VOCEL_FEATURE_GET_BIT_DEPTH (UINT64_C(1) << 24)
#define VOCEL_FEATURE_SILENCE_TRIMMING_ON_SPEAK (UINT64_C(1) << 25)
#define VOCEL_FEATURE_SILENCE_TRIMMING_ON_SPEAK_TO_MEMORY (UINT64_C(1) << 26)
#define VOCEL_FEATURE_SPEAK_SSML (UINT64_C(1) << 27)
#define VOCEL_FEATURE_SPEAK_TO_MEMORY_SSML (UINT64_C(1) << 28)

/* ---- opaque handles -------------------------------------------------------------------------- */
typedef struct VocelContext VocelContext;
typedef struct VocelBackend VocelBackend;
typedef struct VocelRegistryBuilder VocelRegistryBuilder;
typedef struct VocelRegistry VocelRegistry;

/* ---- callbacks ------------------------------------------------------------------------------- */
/* Synthesised audio: count float samples (interleaved when channels > 1), valid during the call. */
typedef void (*VocelAudioCallback)(void* userdata, const float* samples, size_t count, size_t channels,
                                   size_t sample_rate);
/* A backend became available (true) or unavailable (false). name may be null. */
typedef void (*VocelAvailabilityCallback)(void* userdata, VocelBackendId id, const char* name, bool available);
/* Sent once after the first polling round has reported every backend's state. */
typedef void (*VocelAvailabilityBaselineCallback)(void* userdata);

/* ---- context --------------------------------------------------------------------------------- */
typedef struct VocelConfig {
    size_t size;                         /* sizeof(VocelConfig), set by vocel_config_init */
    VocelRegistry* registry;             /* null: the core's built-in registry */
    VocelAvailabilityCallback availability_callback; /* null: no availability polling */
    VocelAvailabilityBaselineCallback availability_baseline_callback;
    void* availability_userdata;
    uint32_t availability_poll_interval_ms; /* 0: the core's default (1000 ms) */
    uint32_t availability_debounce_samples; /* 0 or 1: report a change at once; above 1000 is refused */
    uint32_t availability_backoff_max_ms;   /* 0: no back-off; else the interval doubles while stable */
    bool availability_auto_power_manage;    /* slow polling while on battery, where supported */
} VocelConfig;

VOCEL_API void vocel_config_init(VocelConfig* config);
/* A new context, or null when the configuration is refused. */
VOCEL_API VocelContext* vocel_init(const VocelConfig* config);
/* Ends the context. Backends still alive keep working; the core frees the rest when they go. */
VOCEL_API void vocel_shutdown(VocelContext* context);

/* ---- registry queries and backend creation --------------------------------------------------- */
VOCEL_API size_t vocel_registry_count(VocelContext* context);
/* 0 when the index is past the end, or the name unknown. */
VOCEL_API VocelBackendId vocel_registry_id_at(VocelContext* context, size_t index);
VOCEL_API VocelBackendId vocel_registry_id(VocelContext* context, const char* name);
/* Null when the id is unknown. */
VOCEL_API const char* vocel_registry_name(VocelContext* context, VocelBackendId id);
/* The backend's priority (higher is preferred); -1 when the id is unknown. */
VOCEL_API int32_t vocel_registry_priority(VocelContext* context, VocelBackendId id);
VOCEL_API bool vocel_registry_exists(VocelContext* context, VocelBackendId id);
/* A new, not yet initialised backend (null when nothing fits). The _best calls pick the supported
 * backend of the highest priority whose initialisation succeeds, and hand it out initialised. The
 * acquire calls share one backend per id and context: each call hands out a new handle to it. */
VOCEL_API VocelBackend* vocel_registry_create(VocelContext* context, VocelBackendId id);
VOCEL_API VocelBackend* vocel_registry_create_best(VocelContext* context);
VOCEL_API VocelBackend* vocel_registry_acquire(VocelContext* context, VocelBackendId id);
VOCEL_API VocelBackend* vocel_registry_acquire_best(VocelContext* context);

/* ---- availability polling -------------------------------------------------------------------- */
VOCEL_API VocelResult vocel_availability_poll_pause(VocelContext* context);
VOCEL_API VocelResult vocel_availability_poll_resume(VocelContext* context);
VOCEL_API bool vocel_availability_auto_power_supported(void);

/* ---- backends -------------------------------------------------------------------------------- */
VOCEL_API VocelResult vocel_backend_initialize(VocelBackend* backend);
VOCEL_API void vocel_backend_free(VocelBackend* backend);
VOCEL_API const char* vocel_backend_name(VocelBackend* backend);
VOCEL_API uint64_t vocel_backend_get_features(VocelBackend* backend);
VOCEL_API VocelResult vocel_backend_speak(VocelBackend* backend, const char* text, bool interrupt);
VOCEL_API VocelResult vocel_backend_output(VocelBackend* backend, const char* text, bool interrupt);
VOCEL_API VocelResult vocel_backend_braille(VocelBackend* backend, const char* text);
/* Synthesises text and calls callback with the audio, on the calling thread, before returning. */
VOCEL_API VocelResult vocel_backend_speak_to_memory(VocelBackend* backend, const char* text,
                                                    VocelAudioCallback callback, void* userdata);
VOCEL_API VocelResult vocel_backend_stop(VocelBackend* backend);
VOCEL_API VocelResult vocel_backend_pause(VocelBackend* backend);
VOCEL_API VocelResult vocel_backend_resume(VocelBackend* backend);
VOCEL_API VocelResult vocel_backend_is_speaking(VocelBackend* backend, bool* out_speaking);
/* Volume, rate and pitch: 0.0 to 1.0; 0.5 is the neutral rate and pitch. */
VOCEL_API VocelResult vocel_backend_set_volume(VocelBackend* backend, float volume);
VOCEL_API VocelResult vocel_backend_get_volume(VocelBackend* backend, float* out_volume);
VOCEL_API VocelResult vocel_backend_set_rate(VocelBackend* backend, float rate);
VOCEL_API VocelResult vocel_backend_get_rate(VocelBackend* backend, float* out_rate);
VOCEL_API VocelResult vocel_backend_set_pitch(VocelBackend* backend, float pitch);
VOCEL_API VocelResult vocel_backend_get_pitch(VocelBackend* backend, float* out_pitch);
VOCEL_API VocelResult vocel_backend_refresh_voices(VocelBackend* backend);
VOCEL_API VocelResult vocel_backend_count_voices(VocelBackend* backend, size_t* out_count);
VOCEL_API VocelResult vocel_backend_get_voice_name(VocelBackend* backend, size_t index, const char** out_name);
VOCEL_API VocelResult vocel_backend_get_voice_language(VocelBackend* backend, size_t index,
                                                       const char** out_language);
VOCEL_API VocelResult vocel_backend_get_voice(VocelBackend* backend, size_t* out_index);
VOCEL_API VocelResult vocel_backend_set_voice(VocelBackend* backend, size_t index);
VOCEL_API VocelResult vocel_backend_get_channels(VocelBackend* backend, size_t* out_channels);
VOCEL_API VocelResult vocel_backend_get_sample_rate(VocelBackend* backend, size_t* out_sample_rate);
VOCEL_API VocelResult vocel_backend_get_bit_depth(VocelBackend* backend, size_t* out_bit_depth);

/* ---- backends written by the caller ---------------------------------------------------------- */
/* The entries of a backend kind. instance is what create returned. A null entry is an operation the
 * kind does not offer (the core answers VOCEL_ERROR_NOT_IMPLEMENTED for it). */
typedef struct VocelBackendVTable {
    size_t size; /* sizeof(VocelBackendVTable) */
    void* (*create)(void* userdata);
    void (*destroy)(void* instance);
    bool (*is_supported)(void* instance);
    VocelResult (*initialize)(void* instance);
    VocelResult (*speak)(void* instance, const char* text, bool interrupt);
    VocelResult (*speak_to_memory)(void* instance, const char* text, VocelAudioCallback callback, void* userdata);
    VocelResult (*braille)(void* instance, const char* text);
    VocelResult (*output)(void* instance, const char* text, bool interrupt);
    VocelResult (*stop)(void* instance);
    VocelResult (*pause)(void* instance);
    VocelResult (*resume)(void* instance);
    VocelResult (*is_speaking)(void* instance, bool* out_speaking);
    VocelResult (*set_volume)(void* instance, float volume);
    VocelResult (*get_volume)(void* instance, float* out_volume);
    VocelResult (*set_rate)(void* instance, float rate);
    VocelResult (*get_rate)(void* instance, float* out_rate);
    VocelResult (*set_pitch)(void* instance, float pitch);
    VocelResult (*get_pitch)(void* instance, float* out_pitch);
    VocelResult (*refresh_voices)(void* instance);
    VocelResult (*count_voices)(void* instance, size_t* out_count);
    VocelResult (*get_voice_name)(void* instance, size_t index, const char** out_name);
    VocelResult (*get_voice_language)(void* instance, size_t index, const char** out_language);
    VocelResult (*set_voice)(void* instance, size_t index);
    VocelResult (*get_voice)(void* instance, size_t* out_index);
    VocelResult (*get_channels)(void* instance, size_t* out_channels);
    VocelResult (*get_sample_rate)(void* instance, size_t* out_sample_rate);
    VocelResult (*get_bit_depth)(void* instance, size_t* out_bit_depth);
} VocelBackendVTable;

/* Called once when the core no longer needs a registration's userdata. */
typedef void (*VocelUserdataFree)(void* userdata);

VOCEL_API VocelRegistryBuilder* vocel_registry_builder_new(void);
VOCEL_API void vocel_registry_builder_free(VocelRegistryBuilder* builder);
/* Adds a backend kind; its id is the FNV-1a hash of name. The core owns userdata from this call on,
 * also when the call fails: it calls userdata_free (when not null) once it no longer needs it. */
VOCEL_API VocelResult vocel_registry_builder_add_backend(VocelRegistryBuilder* builder, const char* name,
                                                         int32_t priority, uint64_t features,
                                                         const VocelBackendVTable* vtable, void* userdata,
                                                         VocelUserdataFree userdata_free, VocelBackendId* out_id);
/* Loads a backend library (see below). priority_override -1 keeps the priorities it declares. */
VOCEL_API VocelResult vocel_registry_builder_add_library(VocelRegistryBuilder* builder, const char* path,
                                                         int32_t priority_override, size_t* out_count);
/* A registry of everything added so far, or null. The builder itself stays to be freed. */
VOCEL_API VocelRegistry* vocel_registry_freeze(VocelRegistryBuilder* builder);
VOCEL_API void vocel_registry_release(VocelRegistry* registry);

/* A backend library is a shared library that exports
 *     uint32_t vocel_backend_library_abi(void);            returns VOCEL_BACKEND_LIBRARY_ABI
 *     VocelResult vocel_backend_library_register(const VocelLibraryHost* host);
 * The register function adds its backends through host->add_backend (same rules as
 * vocel_registry_builder_add_backend). The library stays loaded while any of its backends is in use. */
#define VOCEL_BACKEND_LIBRARY_ABI 1u
typedef struct VocelLibraryHost {
    size_t size; /* sizeof(VocelLibraryHost) */
    void* host_data;
    VocelResult (*add_backend)(void* host_data, const char* name, int32_t priority, uint64_t features,
                               const VocelBackendVTable* vtable, void* userdata, VocelUserdataFree userdata_free);
} VocelLibraryHost;
typedef uint32_t (*VocelBackendLibraryAbiFn)(void);
typedef VocelResult (*VocelBackendLibraryRegisterFn)(const VocelLibraryHost* host);

/* ---- logging --------------------------------------------------------------------------------- */
typedef int32_t VocelLogLevel;
#define VOCEL_LOG_LEVEL_TRACE 0
#define VOCEL_LOG_LEVEL_DEBUG 1
#define VOCEL_LOG_LEVEL_INFO 2
#define VOCEL_LOG_LEVEL_WARN 3
#define VOCEL_LOG_LEVEL_ERROR 4
#define VOCEL_LOG_LEVEL_NONE 5

/* source and message may be null in principle; the core passes NUL-terminated UTF-8. */
typedef void (*VocelLogFn)(void* userdata, VocelLogLevel level, const char* source, const char* message);
typedef struct VocelLogHandler {
    VocelLogFn fn; /* null: records are dropped */
    void* userdata;
} VocelLogHandler;

/* Installs handler and returns the previous one. */
VOCEL_API VocelLogHandler vocel_set_log_handler(VocelLogHandler handler);
/* Sets the lowest level passed to the handler (NONE: nothing) and returns the previous level. */
VOCEL_API VocelLogLevel vocel_set_log_level(VocelLogLevel level);
/* Returns once every record logged so far has reached the handler. */
VOCEL_API void vocel_log_flush(void);
/* Flushes and stops logging for the rest of the process; later records are dropped. */
VOCEL_API void vocel_log_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* VOCEL_NATIVE_VOCEL_H */
