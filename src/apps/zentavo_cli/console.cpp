/*
 * Writes each text with its line end straight to the file descriptor, under one mutex shared by
 * both streams. Lines for output and error therefore cannot mix on a shared terminal.
 */
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace zentavo::cli {

namespace {

std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_line(int fd, std::string_view text) {
    std::string line(text);
    line += '\n';
    std::lock_guard lock(console_mutex());
    const char* data = line.data();
    std::size_t left = line.size();
    // One write may take only part of the line, so the rest is sent while the lock is still held.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed terminal or pipe: nothing more to do
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void print_line(std::string_view text) { write_line(STDOUT_FILENO, text); }

void print_error_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace zentavo::cli
