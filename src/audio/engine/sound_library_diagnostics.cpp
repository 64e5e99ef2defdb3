/*
 * Sends the messages of ALSA and JACK to the debug log by installing handlers looked up by name at
 * run time. Each handler passes its text to one function, which joins prefix and text in a stack
 * buffer, trims the end and hands the line to the logger's real-time call. Installation happens
 * once per process and creates the logger first, because a handler may fire as soon as it is set.
 */
#include "audio/engine/sound_library_diagnostics.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "utils/logger.h"

namespace zentavo::audio {

namespace {

// The C interfaces as the libraries declare them (alsa/error.h, jack/jack.h).
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);
using JackMessageFunction = void (*)(const char* message);
using JackSetMessageFunction = void (*)(JackMessageFunction function);

utils::Logger& log() {
    static utils::Logger& logger = utils::get_logger("sound_library");
    return logger;
}

/// One line to the log through the real-time path: a fixed buffer, no allocation, no lock.
void log_line(const char* prefix, const char* text) noexcept {
    // Longer text is cut to 255 characters plus the terminator, so no message can overrun the
    // buffer.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s%s", prefix, text != nullptr ? text : "");
    // Trailing newlines and spaces are dropped: "JACK: ready\n" has 12 characters and is logged as
    // 11.
    std::size_t length = std::strlen(buffer);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) --length;
    if (length > 0) log().log_rt(utils::LogLevel::Debug, std::string_view(buffer, length));
}

extern "C" void alsa_error_to_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char message[224];
    message[0] = '\0';
    // A null format leaves the message empty, since vsnprintf must not be given one.
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(message, sizeof message, fmt, args);
        va_end(args);
    }
    char text[256];
    if (err != 0)
        std::snprintf(text, sizeof text, "%s (error %d)", message, err);
    else
        std::snprintf(text, sizeof text, "%s", message);
    log_line("ALSA: ", text);
}

extern "C" void jack_error_to_log(const char* message) { log_line("JACK: ", message); }
extern "C" void jack_info_to_log(const char* message) { log_line("JACK: ", message); }

// RTLD_DEFAULT searches only what the process has already loaded, so an absent library gives null
// and its handler is skipped.
template <typename Function> Function find_function(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void route_sound_library_diagnostics_to_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        log();  // the logger exists before a handler can run on another thread
        if (auto set_handler = find_function<AlsaSetErrorHandler>("snd_lib_error_set_handler"))
            set_handler(&alsa_error_to_log);
        if (auto set_error = find_function<JackSetMessageFunction>("jack_set_error_function"))
            set_error(&jack_error_to_log);
        if (auto set_info = find_function<JackSetMessageFunction>("jack_set_info_function"))
            set_info(&jack_info_to_log);
    });
}

}  // namespace zentavo::audio
