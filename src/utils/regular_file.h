// Checks that a path names a regular file before it is opened. A named pipe, a device or a
// folder given where a file is expected is refused at once: opening a pipe blocks until a
// writer comes, and a device such as /dev/zero never ends.
// Threads: free functions, reentrant.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace zentavo::utils {

/// What a file type is called in error texts: "a folder", "a named pipe (FIFO)", "a device",
/// "a socket"; "a regular file" for S_IFREG.
std::string file_kind_text(mode_t mode);

/// True when the path (symbolic links followed) names a regular file that this process may
/// read. Otherwise false, and *error names the path and why ("... is a named pipe (FIFO), not
/// a regular file", "File not found: ...").
bool is_regular_readable_file(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace zentavo::utils
