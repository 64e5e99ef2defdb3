/*
 * Supplies the wx side of the deck commands: file, text, input-device and error dialogs, and the
 * passing on of project and recent-file changes. A call makes a round trip: a handler hands a deck
 * to commands_, which calls back through the two privately inherited interfaces implemented here.
 * Each question runs as a modal dialog and returns nothing unless it was closed with OK.
 */
#include "gui/frame_deck_commands.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "config/config_manager.h"
#include "gui/dialogs/sound_card_input_dialog.h"
#include "gui/core/frame_controller.h"
#include "gui/core/mixer_controls.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"
#include "utils/i18n.h"

namespace zentavo::gui {

// The object passes itself twice, once as the dialogs and once as the project port. commands_ is
// declared last and therefore built last, when the references its callbacks use are already set.
FrameDeckCommands::FrameDeckCommands(wxWindow& parent, MixerControls& mixer, config::ConfigManager& config,
                                     StatusPort& status, DeckViewPort& views, DeckSelectionPort& selection,
                                     ProjectFilePort& project, RecentFilesPort& recent_files,
                                     FrameController& controller, DecodeTasks& decode_tasks)
    : parent_(parent),
      config_(config),
      selection_(selection),
      project_(project),
      recent_files_(recent_files),
      commands_(mixer.mixer(), *this, status, views, *this, controller, &decode_tasks) {}

// Asked afresh on each call and not cached, so a command takes the deck selected at that moment.
DeckControls FrameDeckCommands::selected() const { return selection_.selected_deck(); }

std::optional<std::string> FrameDeckCommands::choose_existing_file(const std::string& title,
                                                                   const std::string& wildcard) {
    wxFileDialog dialog(&parent_, to_wx(title), wxEmptyString, wxEmptyString, to_wx(wildcard),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

std::optional<std::string> FrameDeckCommands::ask_text(const std::string& prompt, const std::string& caption,
                                                       const std::string& initial) {
    // The accessible entry dialog: its field is named after the prompt, its buttons translated.
    k83wxcontrols::CustomTextEntryDialog dialog(&parent_, to_wx(prompt), to_wx(caption), to_wx(initial),
                                                to_wx(utils::_("&OK")), to_wx(utils::_("&Cancel")));
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue().utf8_string();
}

std::optional<std::string> FrameDeckCommands::ask_url(const std::string& prompt, const std::string& caption,
                                                      const std::string& initial) {
    k83wxcontrols::CustomTextEntryDialog dialog(&parent_, to_wx(prompt), to_wx(caption), to_wx(initial),
                                                to_wx(utils::_("&OK")), to_wx(utils::_("&Cancel")));
    // The offered scheme stays: the caret goes after it, also after the toolkit selects the
    // field's text as the focus arrives.
    wxTextCtrl* field = dialog.text_ctrl;
    // An empty selection at the last position is a plain caret there. With "abc" in the field both
    // ends are 3, so typing appends; with the text selected, the first key would replace it.
    auto caret_to_end = [field] { field->SetSelection(field->GetLastPosition(), field->GetLastPosition()); };
    caret_to_end();
    field->Bind(wxEVT_SET_FOCUS, [field, caret_to_end](wxFocusEvent& event) {
        // Skipping lets the control carry out its own focus handling.
        event.Skip();
        // Queued until the current event is finished; set directly, the caret would be overridden
        // by the selection made as the focus arrives.
        field->CallAfter(caret_to_end);
    });
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue().utf8_string();
}

std::optional<InputDevice> FrameDeckCommands::choose_input_device() {
    SoundCardInputDialog dialog(&parent_);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetSelectedDevice();
}

void FrameDeckCommands::show_error(const std::string& message, const std::string& caption) {
    wxMessageBox(to_wx(message), to_wx(caption), wxOK | wxICON_ERROR, &parent_);
}

void FrameDeckCommands::mark_project_modified() { project_.mark_project_modified(); }

void FrameDeckCommands::add_recent_file(const std::string& path) {
    // The path is stored before the menu is refreshed, so that the refresh can already include it.
    config_.add_recent_file(path);
    recent_files_.update_recent_files_menu();
}

}  // namespace zentavo::gui
