// The keys of the main window's accelerator table: what each entry of the shortcut table does.
// The handlers that exist only for the table live here (deck selection by digit, next and
// previous deck, mute and loop of the mixer's active deck, the selected-deck load, rename and
// unload keys, and the volume, balance and master-volume steps); the other entries call the
// frame's, the transport's and the panels' commands. The table's rules (keys, order, commands)
// are gui/core's shortcut_table.
// Threads: GUI thread only.
#pragma once

#include <functional>

#include "gui/core/deck_controls.h"

class wxCommandEvent;

namespace zentavo::gui {

class MainFrame;
class SpeechPort;
struct ShortcutEntry;

class FrameShortcuts {
public:
    /// The frame outlives its shortcuts (it owns them); `speech` is the frame's.
    FrameShortcuts(MainFrame& owner, SpeechPort& speech) : owner_(owner), speech_(speech) {}
    FrameShortcuts(const FrameShortcuts&) = delete;
    FrameShortcuts& operator=(const FrameShortcuts&) = delete;

    /// What the table entry does when its key is pressed (nothing for an unknown command).
    std::function<void(wxCommandEvent&)> handler_for(const ShortcutEntry& entry);

private:
    void _on_deck_shortcut(int deck_index);
    void _on_next_deck(wxCommandEvent& event);
    void _on_previous_deck(wxCommandEvent& event);
    void _on_mute_active_deck(wxCommandEvent& event);
    void _on_loop_active_deck(wxCommandEvent& event);
    void _on_shortcut_load_file(wxCommandEvent& event);
    void _on_shortcut_load_url(wxCommandEvent& event);
    void _on_shortcut_load_soundcard_input(wxCommandEvent& event);
    void _on_shortcut_rename(wxCommandEvent& event);
    void _on_shortcut_unload(wxCommandEvent& event);
    void _on_deck_volume_change(int delta);
    void _on_deck_balance_change(int delta);
    void _on_master_volume_shortcut(int delta);
    struct DeckValueStep;
    /// Steps a value of the selected deck by `delta` percent within its range, moves its slider,
    /// refreshes the deck, marks the project modified and tells the new value.
    void step_selected_deck(int delta, const DeckValueStep& step);
    /// Steps the active deck forwards or backwards and tells which deck it is.
    void step_active_deck(bool forward);
    void update_deck_panel(int deck_id);
    DeckControls selected() const;

    MainFrame& owner_;
    SpeechPort& speech_;
};

}  // namespace zentavo::gui
