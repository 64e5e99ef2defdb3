// M3U and extended M3U playlists: the reader (strict UTF-8 with a whole-file Latin-1 fallback,
// comment lines skipped, URLs kept, relative paths joined to the playlist's folder, only existing
// regular files kept), the writer ("#EXTM3U" and one "#EXTINF:-1,{name}" line per entry) and the
// import and export commands over the session's mixer and small ports for the dialogs.
// Threads: the reader and writer are pure or touch only the files named; the commands run on the
// GUI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/frame_ports.h"

namespace zentavo::audio {
class Deck;
}
namespace zentavo::session {
class Session;
}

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

/// The dialogs of the playlist commands.
class PlaylistDialogsPort {
public:
    virtual ~PlaylistDialogsPort() = default;
    /// "Import M3U Playlist" open dialog; empty when cancelled.
    virtual std::optional<std::string> choose_playlist_to_import() = 0;
    /// "Export M3U Playlist" save dialog (asks before overwriting); empty when cancelled.
    virtual std::optional<std::string> choose_playlist_to_export() = 0;
    virtual void show_information(const std::string& message, const std::string& caption) = 0;
    /// An error box with the caption "Error".
    virtual void show_playlist_error(const std::string& message) = 0;
};

/// What the playlist commands need of the window besides its status bar.
class PlaylistFramePort {
public:
    virtual ~PlaylistFramePort() = default;
    /// Gives a deck created for an entry the effect-chain change tracking.
    virtual void track_effect_changes(audio::Deck&) {}
    virtual void preload_deck_audio(const std::shared_ptr<audio::Deck>&) {}
    virtual void update_recent_files_menu() {}
    virtual void update_deck_listbox() {}
    virtual void mark_project_modified() = 0;
};

class M3UPlaylistService {
public:
    M3UPlaylistService(session::Session& session, PlaylistDialogsPort& dialogs, PlaylistFramePort& frame,
                       StatusPort& status);

    void import_m3u();
    /// Loads the entries into free decks, appending decks (up to the deck limit) where none is
    /// free. Answers the number loaded.
    int import_entries(const std::vector<std::string>& entries);
    void export_m3u();

    /// The first deck without a path that is not a sound-card input, or null.
    std::shared_ptr<audio::Deck> _find_next_free_deck() const;

private:
    session::Session& session_;
    PlaylistDialogsPort& dialogs_;
    PlaylistFramePort& frame_;
    StatusPort& status_;
};

}  // namespace zentavo::gui
