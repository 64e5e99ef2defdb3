// M3U and extended M3U playlist text: the reader (strict UTF-8 with a whole-file Latin-1
// fallback, comment lines skipped, URLs kept, relative paths joined to the playlist's folder,
// only existing regular files kept) and the writer ("#EXTM3U", then "#EXTINF:-1,{name}" and the
// entry for each one).
// Threads: pure functions, or touching only the files named; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::gui {

/// The playlist's bytes as UTF-8 text: unchanged when they are valid UTF-8 (strict: no overlong
/// forms, surrogates or code points above U+10FFFF), otherwise the whole file read as Latin-1. A
/// leading byte-order mark is removed.
std::string decode_playlist_bytes(std::string_view bytes);
/// Lines split at LF, CR LF and CR, each trimmed of ASCII white space and U+00A0.
std::vector<std::string> split_playlist_lines(std::string_view text);
/// The entries of a decoded playlist in file order: URLs as written, other lines as absolute,
/// normalised paths kept when `exists` says a regular file is there.
std::vector<std::string> parse_playlist_text(std::string_view text, const std::filesystem::path& playlist_dir,
                                             const std::function<bool(const std::filesystem::path&)>& exists);

/// A playlist read from disk; `error` holds the system's reason when it could not be read.
struct PlaylistReadResult {
    std::vector<std::string> entries;
    std::string error;
};
PlaylistReadResult parse_m3u_file(const std::filesystem::path& m3u_path);

/// "#EXTINF" display name: a URL as written, otherwise the base name with its extension.
std::string playlist_display_name(const std::string& entry);
/// The extended playlist text. Entries holding CR or LF would break the file and are left out,
/// counted in *skipped.
std::string serialize_playlist(const std::vector<std::string>& entries, std::string_view line_end = "\n",
                               int* skipped = nullptr);
/// ".m3u" appended unless the name ends in ".m3u" or ".m3u8" in any letter case.
std::string with_playlist_extension(const std::string& path);

}  // namespace zentavo::gui
