// The main window's transport: the position slider with its drag handling, the 250 ms refresh of
// position and level, relative seeking, jump to time and the F6 focus cycle. Its rules (slider
// positions, time texts, jump targets, level readings, the focus order) are gui/core's
// transport_rules; this class binds them to the frame's controls.
// Threads: GUI thread only. The refresh reads the deck's position, level and playing flag, which
// the audio thread writes as atomics; it takes no lock that the audio thread holds.
#pragma once

#include "gui/core/deck_controls.h"
#include "gui/core/ui_dispatcher.h"
#include "gui/core/window_ports.h"
#include "gui/frame_handler_ports.h"

class wxCommandEvent;
class wxMouseEvent;
class wxRadioButton;
class wxWindow;

namespace zentavo::gui {

class DecodeTasks;
class FrameController;
class MixerControls;

class FrameTransport {
public:
    /// The window's ports; every reference outlives the transport. `parent` holds the dialogs.
    struct Ports {
        wxWindow& parent;
        MixerControls& mixer;
        UiDispatcher::Handle ui;
        StatusPort& status;
        SpeechPort& speech;
        DeckSelectionPort& selection;
        FrameViews& panels;
        FrameController& controller;
        DecodeTasks& decode_tasks;
    };
    explicit FrameTransport(const Ports& ports) : ports_(ports) {}
    FrameTransport(const FrameTransport&) = delete;
    FrameTransport& operator=(const FrameTransport&) = delete;

    /// Binds the position slider and installs the refresh after a decode; once the deck list
    /// panel exists.
    void bind_controls();

    // Commands of the menus and the accelerator table.
    void _on_seek_forward(wxCommandEvent& event);
    void _on_seek_backward(wxCommandEvent& event);
    void _on_seek_forward_large(wxCommandEvent& event);
    void _on_seek_backward_large(wxCommandEvent& event);
    void _on_jump_to_time(wxCommandEvent& event);
    void _on_jump_to_panel(wxCommandEvent& event);
    /// The mode radio button that is on (mixer, solo, automatic, multiroom), else the mixer one.
    wxRadioButton* _get_current_mode_radio();

    // Position slider, timer tick and level meter.
    void _on_active_position_change(wxCommandEvent& event);
    void _on_position_slider_down(wxMouseEvent& event);
    void _on_position_slider_up(wxMouseEvent& event);
    /// Slider, enable state and both time texts for the deck.
    void _update_position_display(const DeckControls& deck);
    /// Bar value and dB text for the deck.
    void _update_level_meter(const DeckControls& deck);
    /// One 250 ms refresh: the position while the selected deck plays and can seek, its level always.
    void _refresh_transport();
    bool slider_dragging() const { return _slider_dragging; }

private:
    void _seek_selected_deck_by(double seconds);
    DeckControls selected() const;

    Ports ports_;
    bool _slider_dragging = false;
};

}  // namespace zentavo::gui
