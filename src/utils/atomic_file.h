// Atomic file replacement: the new content goes to a temporary file in the target's folder,
// is flushed to disk and renamed over the target, so readers see the old or the new file,
// never a part. Files are owner-only (0600) unless asked otherwise.
// Threads: reentrant; two writers of one path race only on which rename lands last.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zentavo::utils {

/// Writes data to path atomically with the given permission bits. A symbolic link at path is
/// followed, so the file it names is replaced. On failure returns false, sets *error to the
/// reason and leaves no temporary file behind; the old file is untouched.
bool atomic_write_file(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600,
                       std::string* error = nullptr);

/// Reads a whole file; false (and *error) when it cannot be read.
bool read_file(const std::filesystem::path& path, std::string& data, std::string* error = nullptr);

}  // namespace zentavo::utils
