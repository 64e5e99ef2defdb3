// The main window's master recording, deck recording and live-stream commands, and what the
// recorder's, streamer's and mixer's hooks do in the window. The rules are gui/core's
// RecordingControl; this class gives it the frame's dialogs, status bar and speech, and keeps
// the record item, the livestream controls and the deck list in step.
// Threads: GUI thread only. The hooks' handlers are called by the frame's engine event stream,
// which brings even the master recorder's writer-thread stop (an encoder that dies) to the GUI
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gui/core/deck_controls.h"
#include "gui/core/recording_control.h"
#include "gui/core/ui_dispatcher.h"
#include "gui/core/window_ports.h"

class wxCommandEvent;
class wxWindow;

namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

class FrameRecording {
public:
    /// The window's ports; every reference outlives the commands. `parent` holds the dialogs.
    struct Ports {
        wxWindow& parent;
        session::Session& session;
        UiDispatcher::Handle ui;
        CommandPorts commands;
        RecordMenuPort& record_menu;
        LivestreamViewPort& livestream;
    };
    explicit FrameRecording(const Ports& ports) : ports_(ports) {}
    FrameRecording(const FrameRecording&) = delete;
    FrameRecording& operator=(const FrameRecording&) = delete;

    /// Makes the commands' rules and starts the live stream when the settings ask for it at
    /// start (without error boxes); once the panels exist.
    void install();

    // Commands of the menus and the accelerator table.
    void _on_toggle_recording(wxCommandEvent& event);
    void _on_toggle_deck_recording_shortcut(wxCommandEvent& event);
    void _on_selected_deck_toggle_recording();
    void _on_toggle_livestream(wxCommandEvent& event);
    bool _can_start_livestream();
    /// The livestream check box and the Tools menu's livestream item.
    void _update_streaming_ui();
    /// The mixer panel's livestream check box: starts the live stream with its error boxes; false
    /// when it did not start.
    bool _start_livestream(bool show_errors = true);
    void _stop_livestream();
    /// The deck list's recording command and its removal of a deck.
    void _on_toggle_deck_recording(const DeckControls& deck);
    void _on_deck_removed(int deck_id, const std::string& name, bool recording, const std::string& words);

    /// The commands' rules with the frame's dialogs and status bar (none before install).
    RecordingControl& recording_control() { return *recording_control_; }

    // What the hooks do, on the GUI thread (called from the engine event stream).
    void _on_recording_started(const std::string& file_path);
    void _on_recording_stopped(const std::string& file_path, std::int64_t frames);
    void _on_streaming_started(const std::string& stream_url, bool back_on_air = false);
    void _on_streaming_stopped(const std::string& stream_url, std::int64_t frames);
    void _on_streaming_error(const StreamingError& error);
    void _on_deck_recording_started(int deck_id, const std::string& file_path);
    void _on_deck_recording_stopped(int deck_id, const std::string& file_path, std::int64_t frames);
    void _on_recording_failed(const std::string& file_path, const std::string& reason);
    void _on_recording_error(const std::string& message);
    void _on_deck_recording_failed(int deck_id, const std::string& file_path, const std::string& reason);

private:
    void _show_streaming_configuration_error();
    /// The deck list, the selected deck's controls and the Deck menu, after a deck recording changed.
    void deck_recording_changed();

    Ports ports_;
    std::unique_ptr<RecordingControl> recording_control_;
};

}  // namespace zentavo::gui
