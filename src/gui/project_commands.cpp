/*
 * Connects the project lifecycle and the playlist service, which know nothing of the toolkit, to
 * wx dialogs and the window's ports. A command enters through a public method or a Recent Files
 * item and runs in one of the two services. The service then calls back into the private port
 * overrides here, which show a dialog or forward to the matching member of ports_. The Recent
 * Files menu can be rebuilt only after attach_recent_menu has supplied it. Effect chains report
 * their changes through a hook that may run on any thread.
 */
#include "gui/project_commands.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/mixer_controls.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/i18n.h"

namespace zentavo::gui {

// Any result other than Yes or No, including Escape or closing the box, counts as Cancel, so
// dismissing the question never discards changes.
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

// Both services receive this object as each of their three ports while it is still being built.
// ports_ is declared before them and is ready by then, but recent_menu_ is declared after them, so
// a service constructor must not call back into update_recent_files_menu.
ProjectCommands::ProjectCommands(const Ports& ports)
    : ports_(ports),
      lifecycle_(new ProjectLifecycle(ports.session, *this, *this, *this)),
      playlist_service_(new M3UPlaylistService(ports.session, *this, *this, *this)) {
    setup_effect_change_tracking();
}

ProjectCommands::~ProjectCommands() = default;

// Without a stored path, as for a project not saved yet, this falls through to Save As; either way
// the lifecycle's result is passed on.
bool ProjectCommands::save_project() {
    if (const auto& file = ports_.document.project_file()) return lifecycle_->save_project(*file);
    return lifecycle_->save_as();
}

void ProjectCommands::attach_recent_menu(wxMenu* recent_menu) {
    recent_menu_ = recent_menu;
    update_recent_files_menu();
}

void ProjectCommands::update_recent_files_menu() {
    // A call before the menu is attached does nothing and loses nothing, since attaching it fills
    // it from the stored entries.
    if (!recent_menu_) return;
    while (recent_menu_->GetMenuItemCount() > 0) recent_menu_->Destroy(recent_menu_->FindItemByPosition(0));
    const auto entries = ports_.session.config().get_recent_files();
    int number = 1;
    for (const auto& entry : entries) {
        // The label is built and escaped by the core; the item gets a fresh id released with it.
        wxMenuItem* item = recent_menu_->Append(wxID_ANY, to_wx(recent_file_label(number++, entry)));
        // The action is deferred with CallAfter because opening a project can rebuild this menu,
        // which would destroy the item whose event is still being handled. The entry is captured
        // by value since the list is gone by the time the handler runs.
        recent_menu_->Bind(
            wxEVT_MENU, [this, entry](wxCommandEvent&) { ports_.parent.CallAfter([this, entry] { lifecycle_->open_recent_file(entry); }); },
            item->GetId());
    }
    // Three entries give five items: the files, a separator and the clear command. An empty list
    // gives just the clear command, disabled.
    if (!entries.empty()) recent_menu_->AppendSeparator();
    wxMenuItem* clear = recent_menu_->Append(wxID_ANY, to_wx(utils::_("&Clear Recent Files")));
    clear->Enable(!entries.empty());
    recent_menu_->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ports_.parent.CallAfter([this] { lifecycle_->clear_recent_files(); }); },
        clear->GetId());
}

namespace {
/// The effect-chain change hook: changes arrive from any thread (a plug-in editor); off the GUI
/// thread they are posted.
std::function<void()> effect_change_hook(const UiDispatcher::Handle& ui, ProjectFilePort& project) {
    // The closure outlives this call, so it keeps a pointer; capturing the reference parameter by
    // value would try to copy the port itself.
    ProjectFilePort* target = &project;
    return [ui, target] {
        if (wxThread::IsMain()) {
            // This direct call bypasses the dispatcher's queue, so it has to check for itself that
            // the window still accepts work.
            if (ui.is_open()) target->mark_project_modified();
        } else {
            ui.post([target] { target->mark_project_modified(); });
        }
    };
}
}  // namespace

void ProjectCommands::track_effect_changes(const DeckControls& deck) {
    if (const auto chain = deck.effects()) chain->set_on_change(effect_change_hook(ports_.ui, ports_.project));
}

// Reaches just the decks present at the time of the call; a deck added later needs
// track_effect_changes. Decks without an effect chain are skipped.
void ProjectCommands::setup_effect_change_tracking() {
    const auto hook = effect_change_hook(ports_.ui, ports_.project);
    const MixerControls& mixer = ports_.mixer;
    mixer.master_effects().set_on_change(hook);
    for (const DeckControls& deck : mixer.decks())
        if (const auto chain = deck.effects()) chain->set_on_change(hook);
}

// --- dialogs ---------------------------------------------------------------------------------------

SaveChangesAnswer ProjectCommands::ask_save_changes(const std::string& question) {
    return ask_save_changes_box(&ports_.parent, question);
}

// Cancelling yields nullopt; otherwise the path is returned as UTF-8, as in the other three
// choosers.
std::optional<std::string> ProjectCommands::choose_project_to_open() {
    wxFileDialog dialog(&ports_.parent, to_wx(utils::_("Open Project")), wxEmptyString, wxEmptyString,
                        to_wx(utils::_(config::PROJECT_FILE_FILTER)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_project_to_save() {
    // The overwrite question is asked inside the dialog, so a returned path that already exists
    // has been confirmed by the user.
    wxFileDialog dialog(&ports_.parent, to_wx(utils::_("Save Project As")), wxEmptyString, wxEmptyString,
                        to_wx(utils::_(config::PROJECT_FILE_FILTER)), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_playlist_to_import() {
    // wx reads this as pairs of description and pattern separated by bars, so only the description
    // "All Files" is translated.
    const std::string wildcard =
        "M3U Playlist (*.m3u;*.m3u8)|*.m3u;*.m3u8|" + utils::_("All Files") + " (*.*)|*.*";
    wxFileDialog dialog(&ports_.parent, to_wx(utils::_("Import M3U Playlist")), wxEmptyString, wxEmptyString, to_wx(wildcard),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> ProjectCommands::choose_playlist_to_export() {
    wxFileDialog dialog(&ports_.parent, to_wx(utils::_("Export M3U Playlist")), wxEmptyString, wxEmptyString,
                        "M3U Playlist (*.m3u)|*.m3u|M3U8 Playlist (*.m3u8)|*.m3u8", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

void ProjectCommands::show_information(const std::string& message, const std::string& caption) {
    wxMessageBox(to_wx(message), to_wx(caption), wxOK | wxICON_INFORMATION, &ports_.parent);
}

void ProjectCommands::show_playlist_error(const std::string& message) { show_error(message); }

// The playlist port names no deck, so -1 is passed in place of a deck id.
void ProjectCommands::update_deck_listbox() { ports_.views.update_deck_panel(-1); }

void ProjectCommands::show_error(const std::string& message) {
    wxMessageBox(to_wx(message), to_wx(utils::_("Error")), wxOK | wxICON_ERROR, &ports_.parent);
}

// --- frame state and views -------------------------------------------------------------------------

void ProjectCommands::set_status_text(const std::string& text, int field) { ports_.status.set_status_text(text, field); }

// Hands out the document's own optional by reference, so a path the lifecycle assigns or resets
// changes the document directly; no copy is kept here.
std::optional<std::string>& ProjectCommands::project_file() { return ports_.document.project_file(); }
bool ProjectCommands::project_modified() const { return ports_.document.project_modified(); }
// Takes the same port as the effect-chain hook, while the other document calls here go through
// ports_.document.
void ProjectCommands::mark_project_modified() { ports_.project.mark_project_modified(); }
void ProjectCommands::clear_project_modified() { ports_.document.clear_project_modified(); }
void ProjectCommands::update_window_title() { ports_.document.update_window_title(); }

void ProjectCommands::close_effects_dialog() { ports_.effects_dialog.close_effects_dialog(); }

void ProjectCommands::update_mixer_ui() {
    // Sent as an event instead of a direct view call, leaving the refresh to whoever consumes the
    // window's events.
    ports_.events.push(MixerReplaced{}, EngineEventStream::Delivery::Now);
}

// The gui:: qualifier is required: inside the class the one-argument member hides the free
// function of the same name.
void ProjectCommands::announce(const std::string& text) { gui::announce(ports_.status, ports_.speech, text); }
AnnouncementBatch* ProjectCommands::announcements() { return &ports_.announcements; }

void ProjectCommands::update_deck_panel(int deck_id) { ports_.views.update_deck_panel(deck_id); }

void ProjectCommands::preload_deck_audio(const DeckControls& deck) { ports_.decode_tasks.start(deck.handle()); }


}  // namespace zentavo::gui
