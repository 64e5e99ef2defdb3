// The main window's master recording, deck recording and live-stream commands, and the handlers
// of the recorder's, streamer's and mixer's hooks.
#include "gui/frame_recording.h"

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "config/config_manager.h"
#include "gui/core/menu_table.h"
#include "gui/folder_chooser.h"
#include "gui/frame_menus.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

RecordingDialogs frame_dialogs(wxWindow* parent) {
    RecordingDialogs dialogs;
    dialogs.choose_folder = [parent]() -> std::optional<std::string> {
        return choose_folder(parent, to_wx(utils::_(FOLDER_DIALOG_TITLE)));
    };
    dialogs.ask_warning = [parent](const std::string& text, const std::string& caption) {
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
    if (recording_control_) recording_control_->toggle_deck_recording(deck.handle());
}

void FrameRecording::_on_toggle_deck_recording_shortcut(wxCommandEvent&) { _on_selected_deck_toggle_recording(); }

void FrameRecording::_on_selected_deck_toggle_recording() {
    const auto deck = owner_.selected_deck_provider ? owner_.selected_deck_provider() : DeckControls();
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
    return recording_control_ && recording_control_->start_livestream(show_errors);
}

void FrameRecording::_stop_livestream() {
    if (recording_control_) recording_control_->stop_livestream();
}

void FrameRecording::_update_streaming_ui() {
    if (MixerPanel* panel = owner_.mixer_panel()) panel->_update_livestream_control();
    owner_.menus()._update_stream_menu_item();
}

void FrameRecording::deck_recording_changed(int deck_id) {
    if (owner_.deck_list_updater) owner_.deck_list_updater();
    const auto selected = owner_.selected_deck_provider ? owner_.selected_deck_provider() : DeckControls();
    if (selected && selected.deck_id() == deck_id) {
        if (owner_.active_deck_refresher) owner_.active_deck_refresher();
        if (owner_.deck_menu_updater) owner_.deck_menu_updater();  // relabels the deck recording item
    }
}

// --- the hooks' handlers ---------------------------------------------------------------------------

void FrameRecording::_on_recording_started(const std::string& file_path) {
    if (recording_control_) recording_control_->handle_recording_started(file_path);
}

void FrameRecording::_on_recording_stopped(const std::string& file_path, std::int64_t) {
    if (recording_control_) recording_control_->handle_recording_stopped(file_path);
}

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
    recording_control_ = std::make_unique<RecordingControl>(owner_.session(), status_, speech_, frame_dialogs(&owner_));
    RecordingControl& control = *recording_control_;
    control.on_record_label = [this](bool recording) {
        if (wxMenuItem* item = owner_.menus().record_menu_item) item->SetItemLabel(to_wx(record_menu_label(recording)));
    };
    control.on_streaming_ui = [this] { _update_streaming_ui(); };
    control.on_deck_recording_changed = [this](int deck_id) { deck_recording_changed(deck_id); };

    // The mixer panel's livestream check box and the deck list's recording command.
    if (MixerPanel* panel = owner_.mixer_panel()) {
        panel->start_livestream = [this] { return _start_livestream(true); };
        panel->stop_livestream = [this] { _stop_livestream(); };
    }
    if (DeckListPanel* panel = owner_.deck_list_panel()) {
        panel->commands.toggle_recording = [this](DeckControls deck) { _on_toggle_deck_recording(deck); };
        panel->commands.deck_deleted = [this](int deck_id, const std::string& name, bool recording,
                                              const std::string& words) {
            if (recording_control_) recording_control_->deck_removed(deck_id, name, recording, words);
        };
    }
    _update_streaming_ui();

    if (owner_.config_manager().getboolean_or("Streaming", "connect_at_startup", false))
        owner_.dispatcher().post([this] { _start_livestream(false); });
}

}  // namespace zentavo::gui
