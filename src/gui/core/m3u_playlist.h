// The playlist commands: import of an M3U playlist into free or appended decks and export of
// the decks' sources as an extended M3U playlist, over the session's mixer and small ports for
// the dialogs.
// Threads: GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/deck_controls.h"
#include "gui/core/frame_ports.h"
#include "gui/core/m3u_format.h"

namespace zentavo::audio {
class Deck;
}
namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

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
    virtual void track_effect_changes(const DeckControls&) {}
    virtual void preload_deck_audio(const DeckControls&) {}
    virtual void update_recent_files_menu() {}
    virtual void update_deck_listbox() {}
    virtual void mark_project_modified() = 0;
    /// Status field 0 and speech.
    virtual void announce(const std::string& text) = 0;
};

class M3UPlaylistService {
public:
    M3UPlaylistService(session::Session& session, PlaylistDialogsPort& dialogs, PlaylistFramePort& frame,
                       StatusPort& status);

    void import_m3u();
    /// Loads the entries into free decks, appending decks (up to the deck limit) where none is
    /// free. Answers the number loaded. Entries beyond the limit are announced as not added.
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
