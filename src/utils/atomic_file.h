// Atomic file replacement: the new content goes to a temporary file in the target's folder,
// is flushed to disk and renamed over the target, so readers see the old or the new file,
// never a part. Files are owner-only (0600) unless asked otherwise. Reads take only regular
// files of a bounded size.
// Threads: reentrant; two writers of one path race only on which rename lands last.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zentavo::utils {

/// The most read_file() reads unless told otherwise: 16 MiB.
inline constexpr std::size_t DEFAULT_READ_LIMIT_BYTES = std::size_t{16} << 20;
/// A temporary file untouched this long belongs to a save that cannot still be running.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{10 * 60};

/// Writes data to path atomically with the given permission bits. A symbolic link at path is
/// followed, so the file it names is replaced; a folder, pipe, device or socket there is never
/// replaced. On failure returns false, sets *error to the reason and leaves no temporary file
/// behind; the old file is untouched. Temporary files of this target that an interrupted save
/// left behind are removed (remove_stale_temporaries).
bool atomic_write_file(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600,
                       std::string* error = nullptr);

/// Reads a whole regular file of at most max_bytes bytes; false (and *error, naming the path)
/// when it cannot be read. A named pipe, device, folder or socket is refused without blocking,
/// and so is a file that is (or grows while it is read) larger than max_bytes.
bool read_file(const std::filesystem::path& path, std::string& data, std::string* error = nullptr,
               std::size_t max_bytes = DEFAULT_READ_LIMIT_BYTES);

/// Keeps the file that path names (symbolic links followed) under a name of its own beside it,
/// "<name>.<label>-YYYYmmdd-HHMMSS" (with "-2", "-3"... when that exists), before the caller
/// replaces it. The original stays in place (a hard link, or a copy where links are not
/// possible), and the kept file is made owner-only. False and *error when it could not be
/// kept; *kept_as is the new path.
bool keep_file_aside(const std::filesystem::path& path, std::string_view label, std::filesystem::path* kept_as,
                     std::string* error = nullptr);

/// Removes temporary files that atomic_write_file left for this target when a process died
/// during a save: ".<name>.<8 characters>.tmp" in the target's folder, regular, owned by this
/// user and not changed for older_than. Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& path,
                             std::chrono::seconds older_than = STALE_TEMPORARY_AGE);

}  // namespace zentavo::utils
