// The small interfaces through which the window's parts reach the deck list's selection, the
// project file, the Recent Files menu and the views of the selected deck, without knowing the
// frame that owns them all. The frame implements them, handing each call to the part or panel
// that shows it once that exists; tests implement them with fakes.
// Threads: GUI thread only.
#pragma once

#include <optional>
#include <string>

#include "gui/core/deck_controls.h"
#include "gui/core/frame_ports.h"

namespace zentavo::gui {

/// The deck list's selection and focus.
class DeckSelectionPort {
public:
    virtual ~DeckSelectionPort() = default;
    /// The deck of the selected row; none without one or before the deck list exists.
    virtual DeckControls selected_deck() const = 0;
    /// Selects the row at a list position without running the selection handler and refreshes
    /// the active-deck panel; nothing for a position outside the list.
    virtual void select_deck_at(int position) = 0;
    /// Gives the deck list the keyboard focus.
    virtual void focus_deck_list() = 0;
};

/// The project file and its modified flag, as the commands change them.
class ProjectFilePort {
public:
    virtual ~ProjectFilePort() = default;
    /// Marks the project modified (the title shows it).
    virtual void mark_project_modified() = 0;
    /// Opens a project file (the path already checked); throws with the reason on failure.
    virtual void open_project_file(const std::string& path) = 0;
    /// Saves the project, asking for a name when it has none; false when it was not saved.
    virtual bool save_project() = 0;
};

/// The window's project document: the file it was read from or saved to, its modified flag and
/// the title that shows both.
class ProjectDocumentPort {
public:
    virtual ~ProjectDocumentPort() = default;
    /// The project's file; empty while untitled.
    virtual std::optional<std::string>& project_file() = 0;
    virtual bool project_modified() const = 0;
    virtual void clear_project_modified() = 0;
    /// Recomposes the title from the file and the flag.
    virtual void update_window_title() = 0;
};

/// The File menu's Recent Files.
class RecentFilesPort {
public:
    virtual ~RecentFilesPort() = default;
    /// Rebuilds the Recent Files menu from the stored entries.
    virtual void update_recent_files_menu() = 0;
};

/// The views beside the deck list that show the selected deck.
class SelectedDeckViewPort {
public:
    virtual ~SelectedDeckViewPort() = default;
    /// Enables the Deck menu's items for the selected deck and relabels its recording item.
    virtual void update_deck_menu() = 0;
    /// The selected deck's position slider and time texts.
    virtual void update_position_display() = 0;
};

/// The project's change tracking on the effect chains.
class EffectTrackingPort {
public:
    virtual ~EffectTrackingPort() = default;
    /// Points a new deck's chain change hook at the project's modified flag.
    virtual void track_effect_changes(const DeckControls& deck) = 0;
};

/// The open effects dialog.
class EffectsDialogPort {
public:
    virtual ~EffectsDialogPort() = default;
    /// Closes the open effects dialog (before the chains it edits are replaced); nothing without one.
    virtual void close_effects_dialog() = 0;
};

/// The live stream's controls: the mixer panel's check box and the Tools menu's item.
class LivestreamViewPort {
public:
    virtual ~LivestreamViewPort() = default;
    /// Ticks and enables the controls from the streamer's state and the settings.
    virtual void update_streaming_ui() = 0;
    /// True when the settings let a live stream start.
    virtual bool can_start_livestream() = 0;
};

/// The Tools menu's recording item.
class RecordMenuPort {
public:
    virtual ~RecordMenuPort() = default;
    /// "Start &Recording" or "Stop Recording".
    virtual void set_record_label(bool recording) = 0;
};

/// The deck panel's level meter.
class LevelMeterViewPort {
public:
    virtual ~LevelMeterViewPort() = default;
    /// Shows or hides the meter (a hidden one reads zero) and lays the window out again.
    virtual void show_level_meter(bool visible) = 0;
};

/// Writes status field 0 and speaks the same text.
inline void announce(StatusPort& status, SpeechPort& speech, const std::string& text) {
    status.set_status_text(text, 0);
    speech.speak(text);
}

/// The ports most commands of the window use together: the status bar, speech, the views of the
/// decks and the deck list's selection.
struct CommandPorts {
    StatusPort& status;
    SpeechPort& speech;
    DeckViewPort& views;
    DeckSelectionPort& selection;
    void announce(const std::string& text) const { gui::announce(status, speech, text); }
};

}  // namespace zentavo::gui
