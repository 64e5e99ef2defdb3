// Process-wide logging: one named logger per module ("zentavo.<module>"), a rotating zentavo.log
// beside config.ini and an optional console handler on standard output.
// Threads: every call is safe from any thread. log_rt() is the only call allowed on the audio thread.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zentavo::utils {

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

inline constexpr const char* LOG_FILENAME = "zentavo.log";
inline constexpr const char* LOG_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s";
inline constexpr const char* LOG_DATE_FORMAT = "%Y-%m-%d %H:%M:%S";
inline constexpr std::size_t LOG_MAX_BYTES = 5 * 1024 * 1024;
inline constexpr int LOG_BACKUP_COUNT = 3;

class ZentavoLogger;

class Logger {
public:
    /// Full name, such as "zentavo.mixer".
    const std::string& name() const { return name_; }

    bool is_enabled_for(LogLevel level) const noexcept;

    /// Writes one record (already formatted message text) to every attached handler.
    void log(LogLevel level, std::string_view message);

    template <typename... Args> void debug(fmt::format_string<Args...> f, Args&&... args) {
        emit(LogLevel::Debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> f, Args&&... args) {
        emit(LogLevel::Info, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void warning(fmt::format_string<Args...> f, Args&&... args) {
        emit(LogLevel::Warning, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void error(fmt::format_string<Args...> f, Args&&... args) {
        emit(LogLevel::Error, f, std::forward<Args>(args)...);
    }
    template <typename... Args> void critical(fmt::format_string<Args...> f, Args&&... args) {
        emit(LogLevel::Critical, f, std::forward<Args>(args)...);
    }

    /// Real-time path for the audio thread: never blocks, never allocates. The message is
    /// copied (cut at 255 bytes) into a preallocated slot and written by the log thread;
    /// it is dropped when every slot is taken.
    void log_rt(LogLevel level, std::string_view message) noexcept;

    /// Formats into a stack buffer, then log_rt(). Only for arguments fmt formats without allocating.
    template <typename... Args>
    void log_rt_fmt(LogLevel level, fmt::format_string<Args...> f, Args&&... args) noexcept {
        if (!is_enabled_for(level)) return;
        char buffer[256];
        try {
            auto result = fmt::format_to_n(buffer, sizeof buffer, f, std::forward<Args>(args)...);
            log_rt(level, std::string_view(buffer, std::min(result.size, sizeof buffer)));
        } catch (...) {
        }
    }

private:
    friend class ZentavoLogger;
    explicit Logger(std::string name) : name_(std::move(name)) {}

    template <typename... Args> void emit(LogLevel level, fmt::format_string<Args...> f, Args&&... args) {
        if (!is_enabled_for(level)) return;
        try {
            log(level, fmt::format(f, std::forward<Args>(args)...));
        } catch (...) {
        }
    }

    std::string name_;
    bool file_attached_ = false;
    bool console_attached_ = false;
};

/// The logger "zentavo.<short_name>"; the same object for the same name.
Logger& get_logger(std::string_view short_name);

/// Applies the Logging settings: level name (case-insensitive), file and console switches.
void configure_logging(std::string_view level = "INFO", bool file_logging = true, bool console_logging = true);

/// Path of zentavo.log (the settings folder joined with LOG_FILENAME).
std::filesystem::path get_log_path();

/// Waits until records queued through log_rt() have been written (tests and shutdown).
void flush_logging();

}  // namespace zentavo::utils
