#include "utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace zentavo::utils {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string s(8, 'a');
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string errno_text(const char* what, const fs::path& p, int err) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

/// The file a path finally names: symbolic links followed as far as they go.
fs::path final_target(const fs::path& path) {
    fs::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

}  // namespace

bool atomic_write_file(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
    const fs::path target = final_target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, errno_text("cannot create a temporary file in", dir, errno));
        return false;
    }
    auto fail = [&](const char* what, const fs::path& p, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        set_error(error, errno_text(what, p, err));
        return false;
    };
    // The umask may have narrowed the mode; owner-only stays owner-only either way.
    if (::fchmod(fd, mode) != 0) return fail("cannot set permissions of", temp, errno);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", temp, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush", temp, errno);
    if (::close(fd) != 0) {
        fd = -1;
        return fail("cannot close", temp, errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", target, errno);
    // Make the rename itself durable.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

bool read_file(const fs::path& path, std::string& data, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, errno_text("cannot open", path, errno));
        return false;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            set_error(error, errno_text("cannot read", path, err));
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    data = std::move(out);
    return true;
}

}  // namespace zentavo::utils
