// Editing the deck list while the program runs: new, rename, delete and move, the list's own
// keys and the deck context menu.
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "gui/core/deck_teardown.h"
#include "gui/core/mixer_controls.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

// Holds a flag at true for one scope and then puts back the value it found instead of plain false,
// so an inner guard inside an outer one leaves the flag set. It keeps a reference, so the flag
// must outlive it.
struct Guard {
    bool& flag;
    bool before;
    explicit Guard(bool& f) : flag(f), before(f) { flag = true; }
    ~Guard() { flag = before; }
};

// The numeric keypad sends its own codes for the same movements, so both sets are listed.
bool list_navigation_key(int key) {
    switch (key) {
        case WXK_UP: case WXK_DOWN: case WXK_PAGEUP: case WXK_PAGEDOWN: case WXK_HOME: case WXK_END:
        case WXK_NUMPAD_UP: case WXK_NUMPAD_DOWN: case WXK_NUMPAD_PAGEUP: case WXK_NUMPAD_PAGEDOWN:
        case WXK_NUMPAD_HOME: case WXK_NUMPAD_END:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Creates a deck relative to the selected one, or without a position when no usable row is
// selected. Nothing is selected, marked or tracked until the mixer has really returned a deck.
void DeckListPanel::_on_new_deck() {
    const MixerControls& mixer = ports_.mixer;
    const long selected = deck_listbox_->GetSelectedRow();
    // A row that is not a deck of the mixer counts as no selection: with 3 decks, rows 0 to 2 are
    // kept and -1 or 3 become -1. The same value later chooses the spoken text.
    const int s = selected >= 0 && selected < mixer.num_decks() ? static_cast<int>(selected) : -1;
    const auto deck = s >= 0 ? mixer.create_deck(s) : mixer.create_deck();
    if (!deck) {
        announce(ports_.status, ports_.speech, deck_limit_text());  // the list holds the most decks a project keeps
        return;
    }
    ports_.effect_tracking.track_effect_changes(deck);
    const int position = mixer.index_of_deck(deck.deck_id());
    mixer.set_active_deck(position, false);
    // The row has to exist before it can be selected, because _sync_listbox_selection ignores a
    // position beyond the end of the list. That second call also scrolls to the row and refreshes
    // the controls.
    _update_deck_listbox(deck.deck_id());
    _sync_listbox_selection(mixer.index_of_deck(deck.deck_id()));
    ports_.project.mark_project_modified();
    speak(deck_added_text(deck.name(), s));
}

void DeckListPanel::_on_active_rename() {
    if (const auto deck = _get_selected_deck()) _rename_deck(deck);
}

void DeckListPanel::_rename_deck(const DeckControls& deck) {
    k83wxcontrols::CustomTextEntryDialog dialog(wxGetTopLevelParent(this), to_wx(utils::_("Enter new deck name:")),
                                                to_wx(utils::_("Rename Deck")), to_wx(deck.name()),
                                                to_wx(utils::_("&OK")), to_wx(utils::_("&Cancel")));
    if (dialog.ShowModal() != wxID_OK) return;
    // An empty result means there is no name to apply, so the list and the project's modified
    // state stay as they are.
    const auto name = renamed_deck_name(dialog.GetValue().utf8_string());
    if (!name) return;
    deck.set_name(*name);
    _update_deck_listbox();
    _update_active_deck_controls();
    ports_.project.mark_project_modified();
}

// Deletes the selected deck in two halves: it leaves the mixer's list at once, and the slow rest
// is queued. Name, position and recording state are read beforehand, since they describe the deck
// as a member of the list.
void DeckListPanel::_on_delete_deck() {
    const auto deck = _get_selected_deck();
    if (!deck) return;
    const MixerControls& mixer = ports_.mixer;
    const DeckView view = view_of(deck);
    // A deck that yields no question is deleted without asking. When there is one, No is the
    // default button and any answer but Yes leaves everything untouched.
    if (const auto question = delete_question(view)) {
        wxMessageDialog dialog(wxGetTopLevelParent(this), to_wx(*question), to_wx(utils::_("Delete Deck")),
                               wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
        if (dialog.ShowModal() != wxID_YES) return;
    }
    if (commands.close_effects_dialog_for) commands.close_effects_dialog_for(deck.deck_id());
    const int removed_at = mixer.index_of_deck(deck.deck_id());
    const bool recording = mixer.is_deck_recording(deck.deck_id());
    // Out of the list under the deck-list lock now; stopping its source, recording and effects
    // happens on the teardown thread, so neither the window nor the audio waits for it.
    const auto removed = mixer.take_out_deck(deck.deck_id());
    if (removed) {
        // The job copies the mixer port and the removed deck's handle and does not capture the
        // panel, so it does not depend on locals that end with this method.
        teardown_->submit([mixer, removed] { mixer.finish_deck_removal(removed); });
    }
    const int remaining = mixer.num_decks();
    const int next = position_after_delete(removed_at, remaining);
    // A negative position means no deck is left to select. That branch refreshes the controls
    // itself, which _sync_listbox_selection does in the other one.
    if (next >= 0) {
        const auto following = mixer.deck_at(next);
        _update_deck_listbox(following ? std::optional<int>(following.deck_id()) : std::nullopt);
        _sync_listbox_selection(next);
    } else {
        _update_deck_listbox();
        _update_active_deck_controls();
    }
    ports_.project.mark_project_modified();
    // A recording of the deck stops on the teardown thread; "Deleted" is heard after its words.
    if (commands.deck_deleted)
        commands.deck_deleted(deck.deck_id(), view.name, recording && removed, deck_deleted_text(view.name));
    else
        speak(deck_deleted_text(view.name));
}

// Moves the selected deck by offset, -1 for up and +1 for down. The bounds are left to move_deck:
// row 0 moved up asks for position -1, and a false result ends the method before the list or the
// project is touched.
void DeckListPanel::_on_move_selected_deck(int offset) {
    const auto deck = _get_selected_deck();
    if (!deck) return;
    const MixerControls& mixer = ports_.mixer;
    const int from = mixer.index_of_deck(deck.deck_id());
    if (!mixer.move_deck(deck.deck_id(), from + offset)) return;
    _update_deck_listbox(deck.deck_id());
    _sync_listbox_selection(mixer.index_of_deck(deck.deck_id()));
    ports_.project.mark_project_modified();
}

// --- keys ------------------------------------------------------------------------------------------

void DeckListPanel::_on_deck_listbox_key(wxKeyEvent& event) {
    auto& list = *deck_listbox_;
    const int key = event.GetKeyCode();
    const bool space = key == WXK_SPACE;
    // The keys the list itself acts on start from the selected deck, wherever the cursor was left.
    if (space || (list_navigation_key(key) && !event.ControlDown() && !event.AltDown())) _cursor_to_selection();
    if (space && event.ControlDown() && !event.AltDown() && !event.ShiftDown()) {
        const long row = list.GetFocusedRow();
        if (row >= 0) {
            // The selection handler returns at once while this flag is set, so a selection event
            // raised here does not change the mixer's active deck. With row 2 selected, the first
            // press clears it and the next selects row 2 again, as the cursor stayed there.
            Guard guard(_updating_deck_listbox);
            if (list.IsSelected(row))
                list.ClearSelection();
            else
                list.SelectRow(row);
        }
        return;
    }
    // Plain Space is passed on to the list only when the cursor row is also the selected one.
    // Otherwise it is swallowed, so it cannot act on a row that is not selected.
    if (space && event.GetModifiers() == wxMOD_NONE) {
        const long row = list.GetFocusedRow();
        if (row < 0 || !list.IsSelected(row)) return;
        event.Skip();
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        _show_deck_context_menu(list.GetControl());
        return;
    }
    event.Skip();
}

// --- context menu ----------------------------------------------------------------------------------

namespace {

// Starts above wxID_HIGHEST so that the ids stay clear of the toolkit's standard ones. An action's
// id is this base plus its enumerator, and run_context_action subtracts the base again.
constexpr int FIRST_ACTION_ID = wxID_HIGHEST + 4100;

}  // namespace

int DeckListPanel::context_action_id(DeckAction action) { return FIRST_ACTION_ID + static_cast<int>(action); }

// Returns null when no deck is selected; otherwise the caller owns the menu and must delete it.
wxMenu* DeckListPanel::build_deck_context_menu() {
    const auto deck = _get_selected_deck();
    if (!deck) return nullptr;
    const MixerControls& mixer = ports_.mixer;
    const DeckView view = view_of(deck);
    const auto entries = deck_context_menu(view, mixer.index_of_deck(deck.deck_id()), mixer.num_decks());
    auto* menu = new wxMenu();
    const int deck_id = deck.deck_id();
    for (const DeckMenuEntry& entry : entries) {
        if (entry.separator_before) menu->AppendSeparator();
        const int id = context_action_id(entry.action);
        wxMenuItem* item = nullptr;
        // The submenu receives a lookup by deck id, not the handle itself, so the deck is resolved
        // whenever the lookup is called.
        if (entry.action == DeckAction::output_device) {
            wxMenu* devices =
                ports_.output_menu.make_deck_output_device_menu([mixer, deck_id] { return mixer.deck_by_id(deck_id); });
            item = menu->AppendSubMenu(devices, to_wx(entry.label));
        } else {
            item = menu->Append(id, to_wx(entry.label));
        }
        item->Enable(entry.enabled);
    }
    return menu;
}

// The deck is captured before the pop-up opens, because the pop-up runs until the user chooses. An
// empty selection shows no menu.
void DeckListPanel::_show_deck_context_menu(wxWindow* parent_widget) {
    const auto captured = _get_selected_deck();
    if (!captured || !parent_widget) return;
    std::unique_ptr<wxMenu> menu(build_deck_context_menu());
    if (!menu) return;
    // Points at the menu only while it is open; the unique_ptr destroys the menu when this method
    // returns.
    shown_menu_ = menu.get();
    const int id = parent_widget->GetPopupMenuSelectionFromUser(*menu);
    shown_menu_ = nullptr;
    // The output-device items act through their own bindings on the submenu, inside the pop-up.
    if (id != wxID_NONE) run_context_action(id, captured);
}

// Load, intro and recording commands receive the captured deck. Delete, move and rename look up
// the selection again, and unload and effects are called without a deck.
void DeckListPanel::run_context_action(int id, const DeckControls& captured) {
    const int index = id - FIRST_ACTION_ID;
    // toggle_recording serves as the upper bound, so it must stay the last enumerator: an action
    // added after it would be ignored here. Ids that belong to other menu items fall out as well.
    if (index < 0 || index > static_cast<int>(DeckAction::toggle_recording)) return;
    auto call = [&captured](const std::function<void(DeckControls)>& command) {
        if (command) command(captured);
    };
    switch (static_cast<DeckAction>(index)) {
        case DeckAction::new_deck: _on_new_deck(); break;
        case DeckAction::delete_deck: _on_delete_deck(); break;
        case DeckAction::move_up: _on_move_selected_deck(-1); break;
        case DeckAction::move_down: _on_move_selected_deck(+1); break;
        case DeckAction::load_file: call(commands.load_file); break;
        case DeckAction::load_url: call(commands.load_url); break;
        case DeckAction::load_input: call(commands.load_input); break;
        case DeckAction::set_intro: call(commands.set_intro); break;
        case DeckAction::clear_intro: call(commands.clear_intro); break;
        case DeckAction::output_device: break;
        case DeckAction::rename: _on_active_rename(); break;
        case DeckAction::unload:
            if (commands.unload) commands.unload();
            break;
        case DeckAction::effects:
            if (commands.effects) commands.effects();
            break;
        case DeckAction::toggle_recording: call(commands.toggle_recording); break;
    }
}

}  // namespace zentavo::gui
