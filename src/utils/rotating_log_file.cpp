/*
 * Appends lines to a log file that other processes may share, and shifts it to numbered backups as
 * it fills. The public calls that use fd_ take mutex_, and the methods ending in _locked rely on
 * the caller holding it. write_line drives the rest: it reopens a missing file, follows the name
 * if the file was replaced, rotates if needed, then writes.
 */
#include "utils/rotating_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zentavo::utils {

namespace fs = std::filesystem;

namespace {
void report(const char* what, const fs::path& path, int err) {
    std::fprintf(stderr, "Logging error: %s %s: %s\n", what, path.c_str(), std::strerror(err));
}
}  // namespace

RotatingLogFile::RotatingLogFile(fs::path path, std::size_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    std::lock_guard lock(mutex_);
    open_locked();
}

RotatingLogFile::~RotatingLogFile() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RotatingLogFile::is_open() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool RotatingLogFile::open_locked() {
    // O_APPEND puts each write at the current end of the file, even when another process has added
    // to it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Said once; later records are dropped quietly until the file can be opened again.
        if (!open_failure_reported_) report("cannot open", path_, errno);
        open_failure_reported_ = true;
        return false;
    }
    // Cleared on success, so a later failure is reported again.
    open_failure_reported_ = false;
    return true;
}

void RotatingLogFile::rotate_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    auto numbered = [this](int n) { return fs::path(path_.string() + "." + std::to_string(n)); };
    std::error_code ec;
    fs::remove(numbered(backup_count_), ec);
    // Goes from the highest number down so that no backup is overwritten before it has moved. With
    // three backups: .3 is deleted, .2 becomes .3, .1 becomes .2, and the log itself becomes .1.
    for (int n = backup_count_ - 1; n >= 1; --n) {
        if (fs::exists(numbered(n), ec)) {
            fs::rename(numbered(n), numbered(n + 1), ec);
            if (ec) report("cannot rotate", numbered(n), ec.value());
        }
    }
    if (backup_count_ >= 1) {
        fs::rename(path_, numbered(1), ec);
        if (ec) report("cannot rotate", path_, ec.value());
    } else {
        fs::remove(path_, ec);
    }
    open_locked();
}

void RotatingLogFile::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !open_locked()) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        // Another process sharing the file may have rotated it: follow the name.
        struct stat by_name {};
        // Device and inode together identify a file; a difference means the open descriptor still
        // points at the renamed one.
        if (::stat(path_.c_str(), &by_name) != 0 || by_name.st_ino != st.st_ino || by_name.st_dev != st.st_dev) {
            ::close(fd_);
            fd_ = -1;
            if (!open_locked()) return;
            ::fstat(fd_, &st);
        }
        // An empty file is never rotated, so a line longer than the limit is still written. With a
        // limit of 100 and 60 bytes present, a 40-byte line rotates and a 39-byte line does not.
        if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) + line.size() >= max_bytes_) {
            rotate_locked();
            if (fd_ < 0) return;
        }
    }
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // write may take only part of the line, so the loop continues from where it stopped.
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            report("cannot write", path_, errno);
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zentavo::utils
