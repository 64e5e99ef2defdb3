#include "gui/project_commands.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/frame_controller.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/i18n.h"

namespace zentavo::gui {

SaveChangesAnswer ask_save_changes_box(wxWindow* parent, const std::string& question) {
    wxMessageDialog dialog(parent, to_wx(question), to_wx(utils::_("Unsaved Changes")),
                           wxYES_NO | wxCANCEL | wxICON_QUESTION);
    dialog.SetYesNoCancelLabels(to_wx(utils::_("&Yes")), to_wx(utils::_("&No")), to_wx(utils::_("&Cancel")));
    switch (dialog.ShowModal()) {
        case wxID_YES:
            return SaveChangesAnswer::Yes;
        case wxID_NO:
            return SaveChangesAnswer::No;
        default:
            return SaveChangesAnswer::Cancel;
    }
}

ProjectCommands::ProjectCommands(MainFrame& frame)
    : frame_(frame),
      lifecycle_(new ProjectLifecycle(frame.session(), *this, *this, *this)),
      playlist_service_(new M3UPlaylistService(frame.session(), *this, *this, *this)) {
    frame_.project_opener = [this](const std::string& path) { lifecycle_->open_project_file(path); };
    frame_.project_saver = [this] {
        if (frame_.current_project_file) return lifecycle_->save_project(*frame_.current_project_file);
        return lifecycle_->save_as();
    };
    setup_effect_change_tracking();
}

ProjectCommands::~ProjectCommands() {
    frame_.project_opener = nullptr;
    frame_.project_saver = nullptr;
}

void ProjectCommands::attach_recent_menu(wxMenu* recent_menu) {
    recent_menu_ = recent_menu;
    update_recent_files_menu();
}

void ProjectCommands::update_recent_files_menu() {
    if (!recent_menu_) return;
    while (recent_menu_->GetMenuItemCount() > 0) recent_menu_->Destroy(recent_menu_->FindItemByPosition(0));
    const auto entries = frame_.config_manager().get_recent_files();
    int number = 1;
    for (const auto& entry : entries) {
        // The label is built and escaped by the core; the item gets a fresh id released with it.
        wxMenuItem* item = recent_menu_->Append(wxID_ANY, to_wx(recent_file_label(number++, entry)));
        recent_menu_->Bind(
            wxEVT_MENU, [this, entry](wxCommandEvent&) { frame_.CallAfter([this, entry] { lifecycle_->open_recent_file(entry); }); },
            item->GetId());
    }
    if (!entries.empty()) recent_menu_->AppendSeparator();
    wxMenuItem* clear = recent_menu_->Append(wxID_ANY, to_wx(utils::_("&Clear Recent Files")));
    clear->Enable(!entries.empty());
    recent_menu_->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { frame_.CallAfter([this] { lifecycle_->clear_recent_files(); }); },
        clear->GetId());
}

namespace {
/// The effect-chain change hook: changes arrive from any thread (a plug-in editor); off the GUI
/// thread they are posted.
std::function<void()> effect_change_hook(MainFrame& owner) {
    const UiDispatcher::Handle ui = owner.dispatcher();
    MainFrame* frame = &owner;
    return [ui, frame] {
        if (wxThread::IsMain()) {
            if (ui.is_open()) frame->_mark_project_modified();
        } else {
            ui.post([frame] { frame->_mark_project_modified(); });
        }
    };
}
}  // namespace

void ProjectCommands::track_effect_changes(const DeckControls& deck) {
    if (const auto chain = deck.effects()) chain->set_on_change(effect_change_hook(frame_));
}

void ProjectCommands::setup_effect_change_tracking() {
    const auto hook = effect_change_hook(frame_);
    const MixerControls& mixer = frame_.mixer_port();
    mixer.master_effects().set_on_change(hook);
    for (const DeckControls& deck : mixer.decks())
        if (const auto chain = deck.effects()) chain->set_on_change(hook);
}

// --- dialogs ---------------------------------------------------------------------------------------

SaveChangesAnswer ProjectCommands::ask_save_changes(const std::string& question) {
    return ask_save_changes_box(&frame_, question);
}

std::optional<std::string> ProjectCommands::choose_project_to_open() {
    wxFileDialog dialog(&frame_, to_wx(utils::_("Open Project")), wxEmptyString, wxEmptyString,
                        to_wx(utils::_(config::PROJECT_FILE_FILTER)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_project_to_save() {
    wxFileDialog dialog(&frame_, to_wx(utils::_("Save Project As")), wxEmptyString, wxEmptyString,
                        to_wx(utils::_(config::PROJECT_FILE_FILTER)), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_playlist_to_import() {
    const std::string wildcard =
        "M3U Playlist (*.m3u;*.m3u8)|*.m3u;*.m3u8|" + utils::_("All Files") + " (*.*)|*.*";
    wxFileDialog dialog(&frame_, to_wx(utils::_("Import M3U Playlist")), wxEmptyString, wxEmptyString, to_wx(wildcard),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_playlist_to_export() {
    wxFileDialog dialog(&frame_, to_wx(utils::_("Export M3U Playlist")), wxEmptyString, wxEmptyString,
                        "M3U Playlist (*.m3u)|*.m3u|M3U8 Playlist (*.m3u8)|*.m3u8", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

void ProjectCommands::show_information(const std::string& message, const std::string& caption) {
    wxMessageBox(to_wx(message), to_wx(caption), wxOK | wxICON_INFORMATION, &frame_);
}

void ProjectCommands::show_playlist_error(const std::string& message) { show_error(message); }

void ProjectCommands::update_deck_listbox() {
    if (frame_.deck_list_updater) frame_.deck_list_updater();
}

void ProjectCommands::show_error(const std::string& message) {
    wxMessageBox(to_wx(message), to_wx(utils::_("Error")), wxOK | wxICON_ERROR, &frame_);
}

// --- frame state and views -------------------------------------------------------------------------

void ProjectCommands::set_status_text(const std::string& text, int field) { frame_.set_status_text(text, field); }

std::optional<std::string>& ProjectCommands::project_file() { return frame_.current_project_file; }
bool ProjectCommands::project_modified() const { return frame_.project_modified(); }
void ProjectCommands::mark_project_modified() { frame_._mark_project_modified(); }
void ProjectCommands::clear_project_modified() { frame_._clear_project_modified(); }
void ProjectCommands::update_window_title() { frame_._update_window_title(); }

void ProjectCommands::close_effects_dialog() { frame_.tools()._close_effects_dialog(); }

void ProjectCommands::update_mixer_ui() {
    const MixerControls& mixer = frame_.mixer_port();
    if (frame_.mixer_controls_updater) frame_.mixer_controls_updater();
    frame_.set_status_text(mode_status_text(mixer.mode()), 1);
    frame_.set_status_text(master_status_text(mixer.master_volume()), 2);
    if (frame_.deck_list_updater) frame_.deck_list_updater();
    // The mixer's active deck is the selected row (and holds the list's cursor), in every mode.
    if (frame_.deck_selection_syncer) frame_.deck_selection_syncer(mixer.active_deck_index());
    if (frame_.global_play_button_updater) frame_.global_play_button_updater();
}

void ProjectCommands::announce(const std::string& text) { frame_.announce(text); }
AnnouncementBatch* ProjectCommands::announcements() { return &frame_.announcements(); }

void ProjectCommands::update_deck_panel(int deck_id) {
    if (frame_.deck_panel_updater) frame_.deck_panel_updater(deck_id);
}

void ProjectCommands::preload_deck_audio(const DeckControls& deck) { frame_.decode_tasks().start(deck.handle()); }


}  // namespace zentavo::gui
