// The keys of the main window's accelerator table: what each entry of the shortcut table does.
// The handlers that exist only for the table live here (deck selection by digit, next and
// previous deck, mute and loop of the mixer's active deck, the selected-deck load, rename and
// unload keys, and the volume, balance and master-volume steps); the other entries are the
// handler port's (the owner hands them to the transport, the panels and the other parts). The
// table's rules (keys, order, commands) are gui/core's shortcut_table.
// Threads: GUI thread only.
#pragma once

#include <functional>

#include "gui/core/deck_controls.h"
#include "gui/core/window_ports.h"
#include "gui/frame_handler_ports.h"

class wxCommandEvent;

namespace zentavo::gui {

class FrameDeckCommands;
class MixerControls;

class FrameShortcuts {
public:
    /// The window's ports; every reference outlives the shortcuts.
    struct Ports {
        MixerControls& mixer;
        CommandPorts commands;
        ProjectFilePort& project;
        FrameViews& panels;
        FrameDeckCommands& deck_commands;
        ShortcutHandlerPort& handlers;
    };
    explicit FrameShortcuts(const Ports& ports) : ports_(ports) {}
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

    void announce(const std::string& text) { ports_.commands.announce(text); }

    Ports ports_;
};

}  // namespace zentavo::gui
