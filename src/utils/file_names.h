// File names the program makes: recording names from a prefix and the local time, names made
// safe from deck names, extensions, folders.
// Threads: plain functions; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::utils {

/// "{prefix}_YYYYMMDD_HHMMSS.{ext}" in local time, at the given moment (now when empty).
std::string generate_recording_filename(std::string_view format_ext = "wav", std::string_view prefix = "recording",
                                        std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

/// Replaces < > : " / \ | ? * and control characters (which would cut or break a path) by "_".
std::string sanitize_filename(std::string_view filename);

/// The extension in lower case without its dot; empty when there is none.
std::string get_file_extension(std::string_view filepath);

/// Creates the folder with its parents; true when it exists afterwards. A failure prints
/// "Error creating directory: ..." on standard output.
bool ensure_directory(const std::filesystem::path& directory);

/// The path itself when nothing exists there, else the first free "stem_1.ext", "stem_2.ext", ...
/// so that a new recording never replaces an older one.
std::filesystem::path unique_file_path(const std::filesystem::path& path);

}  // namespace zentavo::utils
