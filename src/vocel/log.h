// Named loggers of the speech binding ("vocel.dispatch", "vocel.<source>") and the log bridge that
// forwards the native core's records to them. These loggers are not the program's "zentavo."
// loggers; nothing is attached to them unless a caller adds a handler.
// Threads: every call is safe from any thread; handlers are called on the thread that logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Some toolkits define DEBUG or ERROR as macros in their builds; keep the names below intact.
#pragma push_macro("DEBUG")
#pragma push_macro("ERROR")
#undef DEBUG
#undef ERROR

namespace vocel {

/// Severities as numbers: TRACE 5, DEBUG 10, INFO 20, WARNING 30, ERROR 40.
namespace severity {
inline constexpr int TRACE = 5, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40;
}

struct LogRecord {
    std::string logger;     // "vocel.dispatch"
    int severity;           // see severity
    std::string message;
    std::string exception;  // the text of the error being logged, or empty
};

using LogHandler = std::function<void(const LogRecord&)>;

/// Writes one record to every handler; without any handler, records of WARNING and above go to
/// standard error.
void log_record(std::string_view logger, int severity, std::string_view message, std::string_view exception = {});

/// Adds a handler for every binding logger; returns its id for remove_log_handler.
int add_log_handler(LogHandler handler);
void remove_log_handler(int id);

/// The native core's log levels (the numbers are the core's).
enum class LogLevel : std::int32_t { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, NONE = 5 };

/// Native level to severity: TRACE 5, DEBUG 10, INFO 20, WARN 30, ERROR 40, anything else 20.
int severity_of(std::int32_t native_level) noexcept;

/// Starts forwarding the core's records to "{logger_name}.{source}" (source "vocel" when the core
/// gives none). A second call while installed does nothing. Flush and shutdown of the core's log
/// are registered to run at process exit.
void install_logging(std::string logger_name = "vocel");
/// Gives the core its previous handler back; does nothing when not installed.
void uninstall_logging();
/// Sets the core's level and returns what the core gives back (its previous level).
LogLevel set_log_level(LogLevel level);

}  // namespace vocel

#pragma pop_macro("ERROR")
#pragma pop_macro("DEBUG")
