/*
 * Delivers log records to the registered handlers or, when there are none, prints warnings and
 * errors to stderr. While the bridge is installed, the native core calls forward, which repairs
 * the text, builds a logger name and sends the record down the same path. Handlers and bridge have
 * separate locks. Uninstalling gives the core back its earlier handler; after a first install, the
 * native log is flushed and shut down at process exit.
 */
#include "vocel/log.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "vocel/common.h"
#include "vocel/native_api.h"

namespace vocel {
namespace {

// ---- named loggers -----------------------------------------------------------------------------

std::shared_mutex handlers_mutex;
std::map<int, LogHandler>& handlers() {
    static auto* table = new std::map<int, LogHandler>();  // never destroyed: records may come late at exit
    return *table;
}
int next_handler_id = 1;

const char* severity_name(int severity) {
    if (severity <= severity::TRACE) return "TRACE";
    if (severity <= severity::DEBUG) return "DEBUG";
    if (severity <= severity::INFO) return "INFO";
    if (severity <= severity::WARNING) return "WARNING";
    return "ERROR";
}

// ---- bridge state ------------------------------------------------------------------------------

std::mutex bridge_lock;
bool installed = false;
VocelLogHandler previous{nullptr, nullptr};
std::string* bridge_prefix = nullptr;  // the logger name while installed (read by the callback)
bool exit_step_registered = false;

// Catches everything because its caller is the native core, which no exception may enter. It reads
// bridge_prefix without bridge_lock: uninstall_logging holds that lock while the core waits for
// records in flight, so taking it here could block both.
void forward(void*, VocelLogLevel level, const char* source, const char* message) noexcept {
    try {
        auto decode = [](const char* text, const char* fallback) -> std::string {
            if (!text) return fallback;
            std::string in(text);
            if (is_valid_utf8(in)) return in;
            std::string out;
            for (std::size_t i = 0; i < in.size(); ++i) {
                // Keep ASCII and well-formed sequences; replace every other byte with U+FFFD.
                auto c = static_cast<unsigned char>(in[i]);
                // The lead byte gives the expected length, or 0 if it cannot start a sequence. For
                // the bytes 41 C3 28, 41 is kept; C3 announces two bytes, but C3 28 is malformed,
                // so only C3 is replaced and 28 is then kept as ASCII.
                std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4)                 ? 4 : 0;
                if (len && i + len <= in.size() && is_valid_utf8(std::string_view(in).substr(i, len))) {
                    out.append(in, i, len);
                    i += len - 1;
                } else {
                    out.append("\xEF\xBF\xBD");
                }
            }
            return out;
        };
        std::string prefix = bridge_prefix ? *bridge_prefix : "vocel";
        log_record(prefix + "." + decode(source, "vocel"), severity_of(level), decode(message, ""));
    } catch (...) {
    }
}

void shutdown_native_log() {
    try {
        const auto& api = detail::native();
        api.vocel_log_flush();
        api.vocel_log_shutdown();
    } catch (...) {
    }
}

}  // namespace

void log_record(std::string_view logger, int severity, std::string_view message, std::string_view exception) {
    LogRecord record{std::string(logger), severity, std::string(message), std::string(exception)};
    std::shared_lock lock(handlers_mutex);
    if (handlers().empty()) {
        if (severity >= severity::WARNING) {
            std::fprintf(stderr, "%s: %s: %s%s%s\n", record.logger.c_str(), severity_name(severity), record.message.c_str(),
                         record.exception.empty() ? "" : ": ", record.exception.c_str());
        }
        return;
    }
    // Handlers run in ascending id, under the shared lock: several threads may be inside one at
    // once, and removal waits until they leave. A handler must therefore not add or remove
    // handlers. An exception from one does not stop the next.
    for (const auto& [id, handler] : handlers()) {
        try {
            handler(record);
        } catch (...) {
        }
    }
}

int add_log_handler(LogHandler handler) {
    std::unique_lock lock(handlers_mutex);
    int id = next_handler_id++;
    handlers()[id] = std::move(handler);
    return id;
}

void remove_log_handler(int id) {
    std::unique_lock lock(handlers_mutex);
    handlers().erase(id);
}

int severity_of(std::int32_t native_level) noexcept {
    switch (native_level) {
        case VOCEL_LOG_LEVEL_TRACE: return severity::TRACE;
        case VOCEL_LOG_LEVEL_DEBUG: return severity::DEBUG;
        case VOCEL_LOG_LEVEL_INFO: return severity::INFO;
        case VOCEL_LOG_LEVEL_WARN: return severity::WARNING;
        case VOCEL_LOG_LEVEL_ERROR: return severity::ERROR;
        default: return severity::INFO;
    }
}

void install_logging(std::string logger_name) {
    std::lock_guard lock(bridge_lock);
    if (installed) return;
    const auto& api = detail::native();
    // The old prefix survives uninstalling and is replaced only here, while the bridge is off and
    // before forward is handed to the core again.
    delete bridge_prefix;
    bridge_prefix = new std::string(std::move(logger_name));
    previous = api.vocel_set_log_handler(VocelLogHandler{&forward, nullptr});
    installed = true;
    if (!exit_step_registered) {
        exit_step_registered = true;  // once per process: flush and shutdown run once at exit
        std::atexit(shutdown_native_log);
    }
}

void uninstall_logging() {
    std::lock_guard lock(bridge_lock);
    if (!installed) return;
    // The core waits for records in flight before it returns the handler slot.
    detail::native().vocel_set_log_handler(previous);
    previous = VocelLogHandler{nullptr, nullptr};
    installed = false;
}

LogLevel set_log_level(LogLevel level) {
    return static_cast<LogLevel>(detail::native().vocel_set_log_level(static_cast<VocelLogLevel>(level)));
}

}  // namespace vocel

// set_log_level casts between the two enumerations without a table, so their numbers must match.
// Only TRACE and NONE are checked here; the other levels have to be kept equal by hand.
static_assert(static_cast<int>(vocel::LogLevel::TRACE) == VOCEL_LOG_LEVEL_TRACE &&
              static_cast<int>(vocel::LogLevel::NONE) == VOCEL_LOG_LEVEL_NONE);
