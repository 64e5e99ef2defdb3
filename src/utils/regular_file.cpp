/*
 * Decides from a path's metadata, without opening it, whether it can be read as an ordinary file,
 * and words the refusal with file_kind_text when it cannot.
 */
#include "utils/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zentavo::utils {

std::string file_kind_text(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

bool is_regular_readable_file(const std::filesystem::path& path, std::string* error) {
    // Always returns false, so each check can set the text and leave in one statement; a null
    // error just drops the text.
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return fail("File not found: " + path.string());
        return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(path.string() + " is " + file_kind_text(st.st_mode) + ", not a regular file");
    // access tests the real user and group ids, not the effective ones.
    if (::access(path.c_str(), R_OK) != 0)
        return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    return true;
}

}  // namespace zentavo::utils
