// The log file writer: appends whole lines to a file and rotates it to name.1 .. name.N before a
// line would take it to the size limit. Files are created owner-only.
// Threads: every call is serialised by the writer's own lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace zentavo::utils {

class RotatingLogFile {
public:
    RotatingLogFile(std::filesystem::path path, std::size_t max_bytes, int backup_count);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// True when the file could be opened.
    bool is_open() const;

    /// Writes one line (already ending in "\n"), rotating first when the file would reach the
    /// limit. A failure is reported on standard error, never to the caller.
    void write_line(std::string_view line);

private:
    bool open_locked();
    void rotate_locked();

    std::filesystem::path path_;
    std::size_t max_bytes_;
    int backup_count_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool open_failure_reported_ = false;
};

}  // namespace zentavo::utils
