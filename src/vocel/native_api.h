// The native core as the binding sees it: a table of its C functions, loaded at run time with
// dlopen from the first folder of the search order that exists:
//   1. <folder of the program that holds the binding>/vocel/_native
//   2. <entry>/vocel/_native for each entry of ZENTAVO_MODULE_PATH (':'-separated), in order
//   3. none: the plain library name, found in the loader's ordinary places.
// The core is loaded once per process and never unloaded.
// Threads: native() may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "vocel/native/vocel.h"

namespace vocel::detail {

#define VOCEL_NATIVE_FUNCTIONS(X)                 \
    X(vocel_error_string)                         \
    X(vocel_config_init)                          \
    X(vocel_init)                                 \
    X(vocel_shutdown)                             \
    X(vocel_registry_count)                       \
    X(vocel_registry_id_at)                       \
    X(vocel_registry_id)                          \
    X(vocel_registry_name)                        \
    X(vocel_registry_priority)                    \
    X(vocel_registry_exists)                      \
    X(vocel_registry_create)                      \
    X(vocel_registry_create_best)                 \
    X(vocel_registry_acquire)                     \
    X(vocel_registry_acquire_best)                \
    X(vocel_availability_poll_pause)              \
    X(vocel_availability_poll_resume)             \
    X(vocel_availability_auto_power_supported)    \
    X(vocel_backend_initialize)                   \
    X(vocel_backend_free)                         \
    X(vocel_backend_name)                         \
    X(vocel_backend_get_features)                 \
    X(vocel_backend_speak)                        \
    X(vocel_backend_output)                       \
    X(vocel_backend_braille)                      \
    X(vocel_backend_speak_to_memory)              \
    X(vocel_backend_stop)                         \
    X(vocel_backend_pause)                        \
    X(vocel_backend_resume)                       \
    X(vocel_backend_is_speaking)                  \
    X(vocel_backend_set_volume)                   \
    X(vocel_backend_get_volume)                   \
    X(vocel_backend_set_rate)                     \
    X(vocel_backend_get_rate)                     \
    X(vocel_backend_set_pitch)                    \
    X(vocel_backend_get_pitch)                    \
    X(vocel_backend_refresh_voices)               \
    X(vocel_backend_count_voices)                 \
    X(vocel_backend_get_voice_name)               \
    X(vocel_backend_get_voice_language)           \
    X(vocel_backend_get_voice)                    \
    X(vocel_backend_set_voice)                    \
    X(vocel_backend_get_channels)                 \
    X(vocel_backend_get_sample_rate)              \
    X(vocel_backend_get_bit_depth)                \
    X(vocel_registry_builder_new)                 \
    X(vocel_registry_builder_free)                \
    X(vocel_registry_builder_add_backend)         \
    X(vocel_registry_builder_add_library)         \
    X(vocel_registry_freeze)                      \
    X(vocel_registry_release)                     \
    X(vocel_set_log_handler)                      \
    X(vocel_set_log_level)                        \
    X(vocel_log_flush)                            \
    X(vocel_log_shutdown)

struct NativeApi {
#define VOCEL_FIELD(fn) decltype(&::fn) fn = nullptr;
    VOCEL_NATIVE_FUNCTIONS(VOCEL_FIELD)
#undef VOCEL_FIELD
};

/// The native folder by the search order above, or none.
std::optional<std::filesystem::path> find_native_dir();

/// The loaded core; the first call loads it. Raises ModuleLoadError when it cannot be loaded (every
/// later call raises the same error again).
const NativeApi& native();

/// True once the process has begun its final teardown (after exit() started): native calls stop.
bool in_final_teardown() noexcept;

}  // namespace vocel::detail
