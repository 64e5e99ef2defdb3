/*
 * Saves, loads, sets aside and tidies up whole files. A save resolves links with final_target,
 * clears old leftovers, fills a randomly named temporary beside the target, flushes it and renames
 * it into place; the temporary shares the target's folder because a rename cannot cross file
 * systems. The name built during a save and the test in is_temporary_of must keep the same
 * pattern, or leftovers would no longer be found. Saving, reading and keeping report failure as
 * false plus a text, which is dropped when the error pointer is null.
 */
#include "utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include "utils/regular_file.h"

namespace zentavo::utils {

namespace fs = std::filesystem;

namespace {

// Draws eight characters from a generator that each thread seeds on first use, so no lock is
// needed. A name may still repeat; the exclusive open in atomic_write_file catches that.
std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string s(8, 'a');
    // sizeof counts the terminating zero too, so 38 - 1 leaves 37 usable characters, indexes 0 to
    // 36.
    for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
    return s;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// The error number is passed in rather than read from errno here, because cleanup calls such as
// close may change errno before the text is built.
std::string errno_text(const char* what, const fs::path& p, int err) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

/// The file a path finally names: symbolic links followed as far as they go.
fs::path final_target(const fs::path& path) {
    fs::path target = path;
    std::error_code ec;
    // The limit of 40 hops ends a loop of links such as a to b to a. The result is then still a
    // link, which the lstat in atomic_write_file finds not regular and refuses. A missing path is
    // not a link, so the walk stops there and a new file can be created under that name.
    for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
        fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        // A relative link counts from the folder of the link, not the working directory: /a/cur
        // pointing to v2/conf gives /a/v2/conf.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

}  // namespace

bool atomic_write_file(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
    const fs::path target = final_target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // A rename would put a regular file in place of a pipe or a device (such as /dev/null
    // behind a link): refuse anything but a regular file or nothing.
    struct stat existing {};
    // A failed lstat, as for a target that does not exist yet, lets the save go on.
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        set_error(error, "cannot replace " + target.string() + ": it is " + file_kind_text(existing.st_mode) +
                             ", not a regular file");
        return false;
    }
    remove_stale_temporaries(target);

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
        // O_EXCL makes the open fail if the name exists, so another writer's temporary is never
        // opened or truncated.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name clash is worth another try with a new suffix; a missing folder or a full
        // disk would fail the same way again.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, errno_text("cannot create a temporary file in", dir, errno));
        return false;
    }
    // Common exit once the temporary exists: closes it if still open, removes it and reports.
    // Callers pass errno as an argument, so it is captured before close and unlink can change it.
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
    // write may accept fewer bytes than asked, so the loop moves on by what was taken. Empty data
    // skips it and yields an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", temp, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on a file with missing data.
    if (::fsync(fd) != 0) return fail("cannot flush", temp, errno);
    if (::close(fd) != 0) {
        // The descriptor must not be closed a second time after a failed close, since its number
        // may already belong to another open file; -1 makes fail skip it.
        fd = -1;
        return fail("cannot close", temp, errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", target, errno);
    // Make the rename itself durable.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened does not turn the
    // save into a failure.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

namespace {

std::string size_text(std::size_t bytes) {
    // Whole multiples of 1048576 read as MiB: 16777216 gives "16 MiB", while 1500 gives "1500
    // bytes".
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string too_large_text(const fs::path& path, std::size_t max_bytes) {
    return "cannot read " + path.string() + ": the file is larger than " + size_text(max_bytes);
}

/// Temporary names of atomic_write_file for a target name: "." name "." 8 characters ".tmp".
bool is_temporary_of(std::string_view entry, std::string_view target_name) {
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789_";
    // For "a.json" the length must be 1 + 6 + 1 + 8 + 4 = 20. Checking it first keeps the fixed
    // offsets below in range: rest is then 13 characters, with the dot at 0, the suffix at 1 to 8
    // and ".tmp" from 9.
    if (entry.size() != 1 + target_name.size() + 1 + 8 + 4) return false;
    if (entry[0] != '.' || entry.substr(1, target_name.size()) != target_name) return false;
    std::string_view rest = entry.substr(1 + target_name.size());
    if (rest[0] != '.' || rest.substr(9) != ".tmp") return false;
    for (char c : rest.substr(1, 8))
        if (kChars.find(c) == std::string_view::npos) return false;
    return true;
}

/// Copies a file to a new path created exclusively. 0 on success, EEXIST when the new path
/// exists, otherwise an errno value with *error set (no partial copy remains).
int copy_exclusive(const fs::path& from, const fs::path& to, std::string* error) {
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        // An existing name is no error for keep_file_aside, which tries the next number, so no
        // text is set for it.
        if (err != EEXIST) set_error(error, errno_text("cannot create", to, err));
        return err;
    }
    int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A source that cannot be opened skips the copy loop but still reaches the shared cleanup
    // below, which removes the new empty file.
    int err = in < 0 ? errno : 0;
    char buffer[65536];
    while (err == 0) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && err == 0;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (in >= 0) ::close(in);
    // The first error is kept; a failed close counts only when nothing failed before it.
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(to.c_str());
        set_error(error, errno_text("cannot copy", from, err));
    }
    return err;
}

}  // namespace

bool read_file(const fs::path& path, std::string& data, std::string* error, std::size_t max_bytes) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, errno_text("cannot open", path, errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        set_error(error, errno_text("cannot read", path, err));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        set_error(error, "cannot read " + path.string() + ": it is " + file_kind_text(st.st_mode) + ", not a regular file");
        return false;
    }
    // Refuses an oversized file before any memory is reserved for it.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        set_error(error, too_large_text(path, max_bytes));
        return false;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            int err = errno;
            ::close(fd);
            set_error(error, errno_text("cannot read", path, err));
            return false;
        }
        if (n == 0) break;
        // The size from fstat is only a snapshot, so the limit is checked again before each
        // append.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {  // it grew while being read
            ::close(fd);
            set_error(error, too_large_text(path, max_bytes));
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The caller's string changes only on full success; after a failure it still holds its old
    // content.
    data = std::move(out);
    return true;
}

bool keep_file_aside(const fs::path& path, std::string_view label, fs::path* kept_as, std::string* error) {
    const fs::path target = final_target(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        set_error(error, errno_text("cannot keep a copy of", target, errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        set_error(error, "cannot keep a copy of " + target.string() + ": it is " + file_kind_text(st.st_mode) +
                             ", not a regular file");
        return false;
    }
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = target.string() + "." + std::string(label) + "-" + stamp;
    // The first try uses the plain name, later ones add "-2" to "-100", so several copies made
    // within one second stay apart.
    for (int n = 1; n <= 100; ++n) {
        const fs::path candidate = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        // A hard link keeps the very bytes without reading them; a copy where links are refused.
        int result = ::link(target.c_str(), candidate.c_str()) == 0 ? 0 : errno;
        if (result != 0 && result != EEXIST) result = copy_exclusive(target, candidate, error);
        if (result == 0) {
            // Owner-only like the settings and project files it may hold a password of; for a
            // link this narrows the original too, which the caller is about to replace.
            ::chmod(candidate.c_str(), st.st_mode & 0600);
            if (kept_as) *kept_as = candidate;
            return true;
        }
        // Any other failure came from copy_exclusive, which has already set the error text.
        if (result != EEXIST) return false;
    }
    set_error(error, "cannot keep a copy of " + target.string() + ": too many copies with this name");
    return false;
}

int remove_stale_temporaries(const fs::path& path, std::chrono::seconds older_than) {
    const fs::path target = final_target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string name = target.filename().string();
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        struct stat st {};
        // Looks at the entry itself, not at what a link points to. An entry that vanished
        // meanwhile is skipped.
        if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // With the default of 600 seconds, a file 599 seconds old stays and one of 600 goes. A
        // modification time in the future gives a negative age and also stays.
        if (now - st.st_mtime < older_than.count()) continue;  // a save that may still run
        if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(folder);
    return removed;
}

}  // namespace zentavo::utils
