// The mixer panel, the top strip of the main window: the operating-mode radio buttons, the global
// play/pause and stop buttons with the livestream check box, and the master volume. The window's
// event consumer refreshes it (the global play button after a deck change, the mode and master
// after a project load, the GUI-thread half of the active-deck hook); the mode keys reach
// _set_mode_with_ui from the window's accelerator table.
// Threads: GUI thread only. The active-deck event reaches it on the GUI thread, with the new
// deck's id resolved on the thread that fired it.
#pragma once

#include <wx/panel.h>

#include <array>
#include <functional>
#include <string>

#include "gui/core/window_ports.h"

class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxRadioButton;
class wxSlider;
class wxStaticText;

namespace zentavo::gui {

class FrameController;
class MixerControls;

class MixerPanel : public wxPanel {
public:
    /// The window's ports; every reference outlives the panel.
    struct Ports {
        MixerControls& mixer;
        CommandPorts commands;
        ProjectFilePort& project;
        FrameController& controller;
    };
    /// Builds the panel inside `parent`.
    MixerPanel(wxWindow* parent, const Ports& ports);

    // --- modes ---------------------------------------------------------------------------------
    /// The radio buttons' action: sets the mixer's mode and marks the project modified.
    void _set_mode(const std::string& mode);
    /// The mode keys' action: selects the mode's radio button (no radio event), sets the mixer's
    /// mode and marks the project modified.
    void _set_mode_with_ui(const std::string& mode);
    /// Selects the radio button of a mode without raising its event (nothing for another mode).
    void select_mode_radio(const std::string& mode);
    /// The mode radio button, the master slider and its value from the mixer (after a reset or a
    /// project load); raises no control event.
    void _update_from_mixer();

    /// The GUI-thread half of the active-deck hook: selects the deck's row silently and writes
    /// "Active deck: {}" to status field 0; nothing when the deck is gone.
    void _update_active_deck_ui(int deck_id);

    // --- master volume -------------------------------------------------------------------------
    void _on_master_volume_change(wxCommandEvent& event);
    /// Shows the whole-number part of `value` followed by "%".
    void _set_master_volume_value_label(double value);

    // --- global transport ----------------------------------------------------------------------
    void _on_global_play_pause(wxCommandEvent& event);
    void _on_global_stop(wxCommandEvent& event);
    /// "Pause All" while any deck plays, else "Play All".
    void _update_global_play_button();
    /// Rebuilds the deck list (keeping the selection) and refreshes the active-deck panel.
    void _update_all_deck_panels();

    // --- livestream ----------------------------------------------------------------------------
    /// Ticks the check box exactly while the streamer streams; enables it while streaming or
    /// while the streaming settings are complete.
    void _update_livestream_control();
    void _on_active_stream_change(wxCommandEvent& event);
    /// Starts the live stream with its error boxes; false when it did not start. Until the live
    /// stream control is installed, a start is refused.
    std::function<bool()> start_livestream;
    /// Stops the live stream.
    std::function<void()> stop_livestream;

    // --- widgets (as the frame and the tests reach them) ---------------------------------------
    std::array<wxRadioButton*, 4> mode_radios{};
    wxRadioButton* mixer_mode_radio() const { return mode_radios[0]; }
    wxRadioButton* solo_mode_radio() const { return mode_radios[1]; }
    wxRadioButton* auto_mode_radio() const { return mode_radios[2]; }
    wxRadioButton* multiroom_mode_radio() const { return mode_radios[3]; }
    wxButton* global_play_pause_btn = nullptr;
    wxButton* global_stop_btn = nullptr;
    wxCheckBox* active_stream_cb = nullptr;
    wxStaticText* master_volume_value_label = nullptr;
    wxSlider* master_volume_slider = nullptr;

private:
    wxWindow* _create_mode_panel(wxWindow* parent);
    wxWindow* _create_global_playback_panel(wxWindow* parent);
    wxWindow* _create_master_volume_panel(wxWindow* parent);

    Ports ports_;
};

}  // namespace zentavo::gui
