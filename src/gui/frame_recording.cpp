// The main window's master recording, deck recording and live-stream commands, and the handlers
// of the recorder's, streamer's and mixer's hooks.
#include "gui/frame_recording.h"

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "config/config_manager.h"
#include "gui/core/menu_table.h"
#include "gui/folder_chooser.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

// Passes the window's recording and streaming commands, and the events of the recorder, streamer
// and mixer, to one RecordingControl that makes the decisions. install() creates that object with
// the dialog functions built here and sets its callbacks, through which changes come back to the
// record item, the livestream controls and the deck list. Until install() has run the pointer is
// null, so the handlers test it and do nothing, and the two that return a bool give false. The
// dialog functions keep the parent's pointer, so the window must outlive the control.
RecordingDialogs frame_dialogs(wxWindow* parent) {
    RecordingDialogs dialogs;
    dialogs.choose_folder = [parent]() -> std::optional<std::string> {
        return choose_folder(parent, to_wx(utils::_(FOLDER_DIALOG_TITLE)));
    };
    dialogs.ask_warning = [parent](const std::string& text, const std::string& caption) {
        // No is the default button, so a bare Enter declines. Any result other than wxID_YES
        // counts as a refusal.
        wxMessageDialog dialog(parent, to_wx(text), to_wx(caption), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
        return dialog.ShowModal() == wxID_YES;
    };
    dialogs.show_error = [parent](const std::string& text, const std::string& caption) {
        wxMessageBox(to_wx(text), to_wx(caption), wxOK | wxICON_ERROR, parent);
    };
    dialogs.show_information = [parent](const std::string& text, const std::string& caption) {
        wxMessageBox(to_wx(text), to_wx(caption), wxOK | wxICON_INFORMATION, parent);
    };
    return dialogs;
}

}  // namespace

void FrameRecording::_on_toggle_recording(wxCommandEvent&) {
    if (recording_control_) recording_control_->toggle_recording();
}

void FrameRecording::_on_toggle_deck_recording(const DeckControls& deck) {
    // The deck is not tested here; the route for the selected deck makes its own test before it
    // calls this.
    if (recording_control_) recording_control_->toggle_deck_recording(deck.handle());
}

void FrameRecording::_on_toggle_deck_recording_shortcut(wxCommandEvent&) { _on_selected_deck_toggle_recording(); }

void FrameRecording::_on_selected_deck_toggle_recording() {
    const auto deck = ports_.commands.selection.selected_deck();
    // The order matters: state() is asked only once the deck is known to exist. With no selection
    // or an empty deck the command ends silently.
    if (!deck || deck.state() == DeckControls::State::Empty) return;
    _on_toggle_deck_recording(deck);
}

void FrameRecording::_on_toggle_livestream(wxCommandEvent&) {
    if (recording_control_) recording_control_->toggle_livestream();
}

bool FrameRecording::_can_start_livestream() { return recording_control_ && recording_control_->can_start_livestream(); }

void FrameRecording::_show_streaming_configuration_error() {
    if (recording_control_) recording_control_->show_streaming_configuration_error();
}

bool FrameRecording::_start_livestream(bool show_errors) {
    // False means either that the control does not exist yet or that the start failed; the caller
    // cannot tell which.
    return recording_control_ && recording_control_->start_livestream(show_errors);
}

void FrameRecording::_stop_livestream() {
    if (recording_control_) recording_control_->stop_livestream();
}

void FrameRecording::_update_streaming_ui() {
    ports_.livestream.update_streaming_ui();
}

void FrameRecording::deck_recording_changed() {
    // The whole list: the rows, the selected deck's panel and the Deck menu's recording item.
    ports_.commands.views.update_deck_panel(-1);
}

// --- the hooks' handlers ---------------------------------------------------------------------------

void FrameRecording::_on_recording_started(const std::string& file_path) {
    if (recording_control_) recording_control_->handle_recording_started(file_path);
}

void FrameRecording::_on_recording_stopped(const std::string& file_path, std::int64_t) {
    if (recording_control_) recording_control_->handle_recording_stopped(file_path);
}

// The wording is chosen here, so the control receives finished text and needs no flag to tell a
// first connection from a return to air.
void FrameRecording::_on_streaming_started(const std::string& stream_url, bool back_on_air) {
    if (recording_control_)
        recording_control_->handle_streaming_started(back_on_air ? streaming_back_on_air_text(stream_url)
                                                                 : streaming_started_text(stream_url));
}

void FrameRecording::_on_streaming_stopped(const std::string&, std::int64_t) {
    if (recording_control_) recording_control_->handle_streaming_stopped();
}

void FrameRecording::_on_streaming_error(const StreamingError& error) {
    if (recording_control_) recording_control_->handle_streaming_failure(error.kind, error.message, error.reason);
}

// Start and stop share one handler in the control; the leading bool is true for a start and false
// for a stop.
void FrameRecording::_on_deck_recording_started(int deck_id, const std::string& file_path) {
    if (recording_control_) recording_control_->handle_deck_recording(true, deck_id, file_path);
}

void FrameRecording::_on_deck_recording_stopped(int deck_id, const std::string& file_path, std::int64_t) {
    if (recording_control_) recording_control_->handle_deck_recording(false, deck_id, file_path);
}

void FrameRecording::_on_recording_failed(const std::string& file_path, const std::string& reason) {
    if (recording_control_) recording_control_->handle_recording_failed(file_path, reason);
}

void FrameRecording::_on_recording_error(const std::string& message) {
    if (recording_control_) recording_control_->handle_recording_error(message);
}

void FrameRecording::_on_deck_recording_failed(int deck_id, const std::string& file_path, const std::string& reason) {
    if (recording_control_) recording_control_->handle_deck_recording_failed(deck_id, file_path, reason);
}

// --- installation ----------------------------------------------------------------------------------

void FrameRecording::install() {
    // This comes first because the callbacks below are set on the new object and the handlers
    // above begin to work once it exists. A second call would replace the control together with
    // its callbacks.
    recording_control_ = std::make_unique<RecordingControl>(ports_.session, ports_.commands.status, ports_.commands.speech,
                                                            frame_dialogs(&ports_.parent));
    RecordingControl& control = *recording_control_;
    // These callbacks capture this without a guard. That holds because this object owns the
    // control, so the callbacks are destroyed with it.
    control.on_record_label = [this](bool recording) { ports_.record_menu.set_record_label(recording); };
    control.on_streaming_ui = [this] { _update_streaming_ui(); };
    // The deck id is dropped because the refresh covers the whole list.
    control.on_deck_recording_changed = [this](int) { deck_recording_changed(); };

    // Brings the livestream controls to their starting state, without waiting for a first
    // streaming event.
    _update_streaming_ui();

    // A missing setting counts as false, so nothing connects unless it was asked for. The start is
    // posted to the dispatcher, not called directly from install().
    if (ports_.session.config().getboolean_or("Streaming", "connect_at_startup", false))
        ports_.ui.post([this] { _start_livestream(false); });
}

void FrameRecording::_on_deck_removed(int deck_id, const std::string& name, bool recording,
                                      const std::string& words) {
    // Takes the deck's id, name and recording state as plain values, so no DeckControls is needed
    // for a deck that is being removed.
    if (recording_control_) recording_control_->deck_removed(deck_id, name, recording, words);
}

}  // namespace zentavo::gui
