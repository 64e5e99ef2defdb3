/*
 * Filters and formats the core's log records and passes them to a single handler, on the thread
 * that logs. Writers hold the handler lock shared while they call the handler; replacing the
 * handler, flushing and shutting down take it exclusively and so wait for calls in progress. A
 * handler must therefore not call any of those three, or it waits for itself. The level and the
 * shutdown flag are atomics, so unwanted records are dropped without the lock. Scaling of
 * fractions and the error texts live here too.
 */
#include "core_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace vocel::native {
namespace {

std::shared_mutex handler_mutex;  // shared while a record is written, unique to swap the handler
VocelLogHandler current_handler{nullptr, nullptr};
std::atomic<VocelLogLevel> current_level{VOCEL_LOG_LEVEL_INFO};
std::atomic<bool> shut_down{false};

}  // namespace

void log(VocelLogLevel level, const char* source, const char* format, ...) {
    // Tested before any formatting, to keep dropped records cheap. A threshold of
    // VOCEL_LOG_LEVEL_NONE silences everything, as no accepted level reaches it.
    if (shut_down.load() || level < current_level.load() || level >= VOCEL_LOG_LEVEL_NONE) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::shared_lock lock(handler_mutex);
    // The flag is read again because a shutdown may have finished while this thread waited for the
    // lock.
    if (current_handler.fn && !shut_down.load()) current_handler.fn(current_handler.userdata, level, source, text);
}

int scale_fraction(float value, int lo, int mid, int hi) {
    // Written as a negated comparison because every comparison with NaN is false.
    if (!(value >= 0.0f)) value = 0.0f;  // also NaN
    if (value > 1.0f) value = 1.0f;
    double scaled = value <= 0.5f ? lo + (mid - lo) * (value / 0.5) : mid + (hi - mid) * ((value - 0.5) / 0.5);
    // The cast cuts towards zero, so half is added or subtracted first to round to the nearest
    // number on both sides of zero.
    return static_cast<int>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

}  // namespace vocel::native

using namespace vocel::native;

extern "C" {

// When this returns, the previous handler is no longer running, so its userdata may be released.
VOCEL_API VocelLogHandler vocel_set_log_handler(VocelLogHandler handler) {
    std::unique_lock lock(handler_mutex);
    VocelLogHandler previous = current_handler;
    current_handler = handler;
    return previous;
}

VOCEL_API VocelLogLevel vocel_set_log_level(VocelLogLevel level) {
    if (level < VOCEL_LOG_LEVEL_TRACE) level = VOCEL_LOG_LEVEL_TRACE;
    if (level > VOCEL_LOG_LEVEL_NONE) level = VOCEL_LOG_LEVEL_NONE;
    // Swaps in one step, so each of several concurrent callers gets the level it really replaced.
    return current_level.exchange(level);
}

VOCEL_API void vocel_log_flush(void) {
    // Records are written synchronously: once no writer holds the lock, every record has arrived.
    std::unique_lock lock(handler_mutex);
}

VOCEL_API void vocel_log_shutdown(void) {
    std::unique_lock lock(handler_mutex);
    // Never cleared again: a handler installed later receives nothing.
    shut_down.store(true);
    current_handler = VocelLogHandler{nullptr, nullptr};
}

// Returns constant texts that need no freeing, with a fallback for codes not listed.
VOCEL_API const char* vocel_error_string(VocelResult code) {
    switch (code) {
        case VOCEL_OK: return "Success";
        case VOCEL_ERROR_NOT_INITIALIZED: return "The backend is not initialized";
        case VOCEL_ERROR_ALREADY_INITIALIZED: return "The backend is already initialized";
        case VOCEL_ERROR_INVALID_OPERATION: return "The operation is not valid in the current state";
        case VOCEL_ERROR_INTERNAL: return "Internal error";
        case VOCEL_ERROR_BACKEND_NOT_AVAILABLE: return "The backend is not available on this system";
        case VOCEL_ERROR_NOT_IMPLEMENTED: return "The backend does not implement this operation";
        case VOCEL_ERROR_INVALID_PARAM: return "Invalid parameter";
        case VOCEL_ERROR_RANGE_OUT_OF_BOUNDS: return "Index or value out of range";
        case VOCEL_ERROR_INVALID_UTF8: return "The text is not valid UTF-8";
        case VOCEL_ERROR_NOT_SPEAKING: return "The backend is not speaking";
        case VOCEL_ERROR_NOT_PAUSED: return "The backend is not paused";
        case VOCEL_ERROR_ALREADY_PAUSED: return "The backend is already paused";
        case VOCEL_ERROR_SPEAK_FAILURE: return "The backend failed to speak";
        case VOCEL_ERROR_NO_VOICES: return "The backend has no voices";
        case VOCEL_ERROR_VOICE_NOT_FOUND: return "Voice not found";
        case VOCEL_ERROR_MEMORY_FAILURE: return "Out of memory";
        case VOCEL_ERROR_UNKNOWN: return "Unknown error";
        case VOCEL_ERROR_INVALID_AUDIO_FORMAT: return "Invalid audio format";
        case VOCEL_ERROR_INTERNAL_BACKEND_LIMIT_EXCEEDED: return "An internal limit of the backend was exceeded";
        case VOCEL_ERROR_BACKEND_ENTERED_UNDEFINED_STATE: return "The backend entered an undefined state";
        case VOCEL_ERROR_LIBRARY_LOAD_FAILED: return "The backend library could not be loaded";
        case VOCEL_ERROR_LIBRARY_INVALID: return "The file is not a valid backend library";
        case VOCEL_ERROR_INCOMPATIBLE_ABI: return "The backend library was built for another ABI version";
        default: return "Unrecognised error code";
    }
}

}  // extern "C"
