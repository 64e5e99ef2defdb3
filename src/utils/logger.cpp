// The logging service: the logger table, the file and console outputs, and the log thread that
// writes records queued from the audio thread.
#include "utils/logger.h"

#include <semaphore.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/paths.h"
#include "rt/mpsc_queue.h"
#include "utils/rotating_log_file.h"

namespace zentavo::utils {

namespace {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

/// "2025-03-01 18:04:22 - zentavo.mixer - INFO - message\n"
std::string format_line(std::time_t when, std::string_view name, LogLevel level, std::string_view message) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, LOG_DATE_FORMAT, &local);
    std::string line;
    // The 24 spare bytes cover three separators (9), the longest level name, CRITICAL (8), and the
    // newline (1), so the line is built with one allocation.
    line.reserve(n + name.size() + message.size() + 24);
    line.append(stamp, n);
    line += " - ";
    line += name;
    line += " - ";
    line += level_name(level);
    line += " - ";
    line += message;
    line += '\n';
    return line;
}

/// Standard output, one whole line per write.
class ConsoleOutput {
public:
    // The lock covers both write and flush, so lines from different threads do not mix and each is
    // handed on at once.
    void write_line(std::string_view line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

/// A record the audio thread queues for the log thread (fixed size, no allocation).
struct RealtimeRecord {
    static constexpr std::size_t TEXT_SIZE = 255;
    // Stays valid while the record waits: loggers are not removed from the table, and the service
    // that owns them is not destroyed.
    Logger* logger = nullptr;
    LogLevel level = LogLevel::Info;
    std::time_t when = 0;
    // Bytes used in text, which has no terminating zero.
    std::uint16_t length = 0;
    char text[TEXT_SIZE];
};

/// Filled by the audio thread, emptied by the log thread.
using RealtimeQueue = rt::BoundedMpscQueue<RealtimeRecord, 256>;

}  // namespace

/// The one logging service of the process.
class ZentavoLogger {
public:
    static ZentavoLogger& instance() {
        // Never destroyed: loggers stay usable while other static objects are torn down.
        static ZentavoLogger* service = new ZentavoLogger();
        return *service;
    }

    // Finds or creates the logger under the table lock, so two threads asking for the same new
    // name get the same object. The map holds pointers, so the returned reference stays valid as
    // the table grows.
    Logger& get_logger(std::string_view short_name) {
        std::lock_guard lock(table_mutex_);
        auto it = table_.find(std::string(short_name));
        if (it != table_.end()) return *it->second;
        // Uses new because the Logger constructor is private: this class is a friend,
        // std::make_unique is not.
        auto logger = std::unique_ptr<Logger>(new Logger("zentavo." + std::string(short_name)));
        logger->file_attached_ = file_enabled_.load();
        logger->console_attached_ = console_enabled_.load();
        // Taken before the move below, which leaves the local pointer empty.
        Logger& ref = *logger;
        table_.emplace(std::string(short_name), std::move(logger));
        return ref;
    }

    void set_level(std::string_view level) {
        std::string upper(level);
        // toupper() is undefined for negative values, which a signed char gives for bytes from
        // 0x80 up.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        LogLevel chosen = LogLevel::Info;
        if (upper == "DEBUG") chosen = LogLevel::Debug;
        else if (upper == "INFO") chosen = LogLevel::Info;
        else if (upper == "WARNING") chosen = LogLevel::Warning;
        else if (upper == "ERROR") chosen = LogLevel::Error;
        else if (upper == "CRITICAL") chosen = LogLevel::Critical;
        else {
            std::string text = "Invalid log level: " + std::string(level) + ". Using INFO.\n";
            // Goes straight to the console, past the level and the console switch, so a bad
            // setting is seen even with console logging off.
            console_.write_line(text);
        }
        level_.store(static_cast<int>(chosen), std::memory_order_relaxed);
    }

    void enable_file_logging(bool enabled) {
        file_enabled_.store(enabled);
        std::lock_guard lock(table_mutex_);
        for (auto& [name, logger] : table_) logger->file_attached_ = enabled;
    }

    void enable_console_logging(bool enabled) {
        console_enabled_.store(enabled);
        std::lock_guard lock(table_mutex_);
        for (auto& [name, logger] : table_) logger->console_attached_ = enabled;
    }

    const std::filesystem::path& log_path() const { return log_path_; }

    bool is_enabled_for(LogLevel level) const noexcept {
        // Compares the numeric values: at Info (20) a Warning (30) passes and a Debug (10) does
        // not.
        return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
    }

    // Both direct calls and the log thread end here. The level is tested again because a queued
    // record may have waited while the level was raised; such a record is dropped. The line is
    // formatted once for both outputs, and not at all when both are off.
    void write(const Logger& logger, LogLevel level, std::time_t when, std::string_view message) {
        if (!is_enabled_for(level)) return;
        bool to_file = file_enabled_.load(std::memory_order_relaxed);
        bool to_console = console_enabled_.load(std::memory_order_relaxed);
        if (!to_file && !to_console) return;
        std::string line = format_line(when, logger.name(), level, message);
        if (to_file && file_) file_->write_line(line);
        if (to_console) console_.write_line(line);
    }

    void push_realtime(Logger* logger, LogLevel level, std::string_view message) noexcept {
        // Counted before the push. Otherwise the log thread could pop the record and subtract it
        // first, wrapping the unsigned counter below zero, or flush() could see zero with a record
        // still queued.
        pending_.fetch_add(1, std::memory_order_acq_rel);
        RealtimeRecord record;
        record.logger = logger;
        record.level = level;
        record.when = std::time(nullptr);
        // A 300-byte message keeps its first 255 bytes; the cut goes by bytes and may split a
        // UTF-8 character.
        const std::size_t n = std::min(message.size(), RealtimeRecord::TEXT_SIZE);
        std::memcpy(record.text, message.data(), n);
        record.length = static_cast<std::uint16_t>(n);
        if (!queue_.try_push(record)) {
            // The queue is full: the message is dropped and its count taken back, or flush() would
            // wait for a record that never comes.
            pending_.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        wake_log_thread();
    }

    /// Wakes the log thread (any thread, the audio thread included: one semaphore post per wait).
    void wake_log_thread() noexcept {
        // Only the caller that turns the flag from false to true posts, so a burst of records
        // costs one post until the log thread clears the flag.
        if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) sem_post(&wake_);
    }

    /// Waits until the log thread has written everything queued so far.
    void flush() {
        // Wakes the thread first, so the wait does not last until its one-second sleep ends.
        wake_log_thread();
        std::unique_lock lock(flush_mutex_);
        // Waits for the counter to reach zero, so records queued during the wait count too. It
        // gives up after two seconds, which keeps a stuck output from blocking process exit for
        // good.
        flushed_.wait_for(lock, std::chrono::seconds(2),
                          [this] { return pending_.load(std::memory_order_acquire) == 0; });
    }

private:
    ZentavoLogger() {
        log_path_ = utils::settings_dir() / LOG_FILENAME;
        file_ = std::make_unique<RotatingLogFile>(log_path_, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
        // The semaphore must be ready before the thread starts, since the thread waits on it.
        sem_init(&wake_, 0, 0);
        log_thread_ = std::thread([this] { run_log_thread(); });
        log_thread_.detach();  // lives as long as the process; touches only this never-freed object
        // Records still queued from the audio thread are written before the process ends.
        std::atexit([] { ZentavoLogger::instance().flush(); });
    }

    // Each round empties the queue, settles the counter for flush(), then sleeps until a post or
    // the deadline.
    void run_log_thread() {
        for (;;) {
            std::size_t written = 0;
            RealtimeRecord record;
            while (queue_.try_pop(record)) {
                // An exception leaving this thread would end the process. The record is counted as
                // written even then, so that pending_ can still return to zero.
                try {
                    write(*record.logger, record.level, record.when, std::string_view(record.text, record.length));
                } catch (...) {
                }
                ++written;
            }
            {
                // Held while the counter drops, so a flush() that has just tested it cannot miss
                // the notification before it starts to wait.
                std::lock_guard lock(flush_mutex_);
                if (written) pending_.fetch_sub(written, std::memory_order_acq_rel);
                if (pending_.load(std::memory_order_acquire) == 0) flushed_.notify_all();
            }
            // Sleeps until a record is queued (or a flush asks); once a second at most otherwise.
            timespec until{};
            // The deadline is absolute and monotonic: a retry after a signal does not lengthen the
            // sleep, and changes to the wall clock do not affect it.
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += 1;
            while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
            }
            // Cleared after waking and before the queue is emptied again. A record queued earlier
            // is found by that pass; one queued later sees false and posts anew.
            wake_pending_.exchange(false, std::memory_order_acq_rel);
        }
    }

    std::mutex table_mutex_;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> table_;
    std::atomic<int> level_{static_cast<int>(LogLevel::Info)};
    std::atomic<bool> file_enabled_{true};
    std::atomic<bool> console_enabled_{true};
    std::filesystem::path log_path_;
    std::unique_ptr<RotatingLogFile> file_;
    ConsoleOutput console_;

    RealtimeQueue queue_;
    // Records announced by push_realtime() and not yet handled by the log thread; flush() waits
    // for zero.
    std::atomic<std::size_t> pending_{0};
    std::mutex flush_mutex_;
    std::atomic<bool> wake_pending_{false};
    sem_t wake_;  // posted by wake_log_thread; sem_post never blocks
    std::condition_variable flushed_;
    std::thread log_thread_;
};

bool Logger::is_enabled_for(LogLevel level) const noexcept { return ZentavoLogger::instance().is_enabled_for(level); }

void Logger::log(LogLevel level, std::string_view message) {
    // Swallows exceptions, such as a failed allocation while formatting, so that a log call cannot
    // break its caller.
    try {
        ZentavoLogger::instance().write(*this, level, std::time(nullptr), message);
    } catch (...) {
    }
}

void Logger::log_rt(LogLevel level, std::string_view message) noexcept {
    // Only the service creates loggers, so it already exists here and the audio thread does not
    // pay for its construction.
    auto& service = ZentavoLogger::instance();
    if (!service.is_enabled_for(level)) return;
    service.push_realtime(this, level, message);
}

Logger& get_logger(std::string_view short_name) { return ZentavoLogger::instance().get_logger(short_name); }

void configure_logging(std::string_view level, bool file_logging, bool console_logging) {
    auto& service = ZentavoLogger::instance();
    // Applied one after another, not as one step: a record written meanwhile may meet the new
    // level with the old outputs.
    service.set_level(level);
    service.enable_file_logging(file_logging);
    service.enable_console_logging(console_logging);
}

std::filesystem::path get_log_path() { return ZentavoLogger::instance().log_path(); }

void flush_logging() { ZentavoLogger::instance().flush(); }

}  // namespace zentavo::utils
