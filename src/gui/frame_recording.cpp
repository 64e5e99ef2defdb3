// The main window's master recording, deck recording and live-stream commands, and the handlers
// of the recorder's, streamer's and mixer's hooks.
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "config/config_manager.h"
#include "gui/core/menu_table.h"
#include "gui/dialogs/effects_dialog.h"
#include "gui/folder_chooser.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/child_process.h"
#include "utils/ffmpeg_probe.h"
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

void MainFrame::_on_toggle_recording(wxCommandEvent&) {
    if (recording_control_) recording_control_->toggle_recording();
}

void MainFrame::_on_toggle_deck_recording(const DeckControls& deck) {
    if (recording_control_) recording_control_->toggle_deck_recording(deck.handle());
}

void MainFrame::_on_toggle_deck_recording_shortcut(wxCommandEvent&) { _on_selected_deck_toggle_recording(); }

void MainFrame::_on_selected_deck_toggle_recording() {
    const auto deck = selected_deck_provider ? selected_deck_provider() : DeckControls();
    if (!deck || deck.state() == DeckControls::State::Empty) return;
    _on_toggle_deck_recording(deck);
}

void MainFrame::_on_toggle_livestream(wxCommandEvent&) {
    if (recording_control_) recording_control_->toggle_livestream();
}

bool MainFrame::_can_start_livestream() { return recording_control_ && recording_control_->can_start_livestream(); }

audio::RecorderSettings MainFrame::_get_recorder_config() { return session().recorder_settings(); }

audio::StreamingSettings MainFrame::_get_streaming_config() { return session().streaming_settings(); }

void MainFrame::_show_streaming_configuration_error() {
    if (recording_control_) recording_control_->show_streaming_configuration_error();
}

bool MainFrame::_start_livestream(bool show_errors) {
    return recording_control_ && recording_control_->start_livestream(show_errors);
}

void MainFrame::_stop_livestream() {
    if (recording_control_) recording_control_->stop_livestream();
}

void MainFrame::_update_streaming_ui() {
    if (mixer_controls_) mixer_controls_->_update_livestream_control();
    _update_stream_menu_item();
}

void MainFrame::_install_recording_and_tools() {
    background_work_ = std::make_unique<BackgroundWork>();
    // The FFmpeg probe runs once per program run; started now, the Options dialog finds its
    // answer ready and never waits for it.
    background_work_->run_unowned([] { utils::check_ffmpeg(); });
    if (program_dir.empty()) program_dir = utils::executable_dir();
    recording_control_ = std::make_unique<RecordingControl>(session(), static_cast<StatusPort&>(*this),
                                                            static_cast<SpeechPort&>(*this), frame_dialogs(this));
    RecordingControl& control = *recording_control_;
    control.on_record_label = [this](bool recording) {
        if (record_menu_item) record_menu_item->SetItemLabel(to_wx(record_menu_label(recording)));
    };
    control.on_streaming_ui = [this] { _update_streaming_ui(); };
    control.on_deck_recording_changed = [this](int deck_id) {
        if (deck_list_updater) deck_list_updater();
        const auto selected = selected_deck_provider ? selected_deck_provider() : DeckControls();
        if (selected && selected.deck_id() == deck_id) {
            if (active_deck_refresher) active_deck_refresher();
            if (deck_menu_updater) deck_menu_updater();  // relabels the deck recording item
        }
    };

    // The mixer panel's livestream check box and the deck list's commands.
    if (mixer_controls_) {
        mixer_controls_->start_livestream = [this] { return _start_livestream(true); };
        mixer_controls_->stop_livestream = [this] { _stop_livestream(); };
    }
    if (deck_list_panel_) {
        deck_list_panel_->commands.toggle_recording = [this](DeckControls deck) {
            _on_toggle_deck_recording(deck);
        };
        deck_list_panel_->commands.close_effects_dialog_for = [this](int deck_id) {
            if (_effects_dialog && _effects_dialog->deck_id() == deck_id) _effects_dialog->Close();
        };
    }
    _update_streaming_ui();

    if (config_manager().getboolean_or("Streaming", "connect_at_startup", false))
        dispatcher_.post([this] { _start_livestream(false); });
}

}  // namespace zentavo::gui
