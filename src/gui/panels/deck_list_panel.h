// The lower area of the main window: the deck list on the left (one row per deck, each with a
// Play check box) and the controls of the selected deck on the right. The list is edited here
// too: new, rename, delete and move, its own keys (Ctrl+Space, Space, Enter) and the deck
// context menu.
// Threads: GUI thread only. A deleted deck is torn down on a worker thread (DeckTeardown).
#pragma once

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/deck_list_rules.h"
#include "gui/core/window_ports.h"
#include "gui/frame_handler_ports.h"

class wxButton;
class wxCheckBox;
class wxMenu;
class wxSlider;
class wxStaticText;
class wxBoxSizer;
class wxKeyEvent;

namespace k83wxcontrols {
class UniversalListCtrl;
class UniversalListEvent;
}  // namespace k83wxcontrols

namespace zentavo::config {
class ConfigManager;
}
namespace zentavo::utils {
class TTSManager;
}

namespace zentavo::gui {

class DeckTeardown;
class FrameController;
class MixerControls;
class LevelMeterPanel;

/// The deck commands reached from the context menu that other parts of the window supply
/// (loading, intro clips, unloading, effects, deck recording). Each receives the captured deck.
struct DeckCommandHooks {
    std::function<void(DeckControls)> load_file;
    std::function<void(DeckControls)> load_url;
    std::function<void(DeckControls)> load_input;
    std::function<void(DeckControls)> set_intro;
    std::function<void(DeckControls)> clear_intro;
    std::function<void()> unload;   ///< acts on the selected deck
    std::function<void()> effects;  ///< the selected deck's effects dialog
    std::function<void(DeckControls)> toggle_recording;
    /// Closes the effects dialog when it edits the deck with this id.
    std::function<void(int deck_id)> close_effects_dialog_for;
    /// A deck was just taken out of the list, with the name the list showed, whether it was
    /// being recorded and the words its deletion speaks (which follow the recording's stop).
    std::function<void(int deck_id, const std::string& name, bool recording, const std::string& words)> deck_deleted;
};

class DeckListPanel : public wxPanel {
public:
    /// The window's ports; every reference outlives the panel. The dialogs are the top-level
    /// window's.
    struct Ports {
        MixerControls& mixer;
        config::ConfigManager& config;
        utils::TTSManager& tts;
        StatusPort& status;
        SpeechPort& speech;
        DeckViewPort& views;
        SelectedDeckViewPort& selected_views;
        ProjectFilePort& project;
        EffectTrackingPort& effect_tracking;
        FrameController& controller;
        DeckOutputMenuPort& output_menu;
    };
    DeckListPanel(wxWindow* parent, const Ports& ports);
    ~DeckListPanel() override;

    DeckCommandHooks commands;

    // --- the deck list -------------------------------------------------------------------------
    k83wxcontrols::UniversalListCtrl& deck_listbox() { return *deck_listbox_; }
    /// The deck of the selected row, or none.
    DeckControls _get_selected_deck() const;
    /// Rebuilds the rows (only cells whose text changed are written) and selects the deck with
    /// `selected_deck_id`, or keeps the selected deck when no id is given.
    void _update_deck_listbox(std::optional<int> selected_deck_id = std::nullopt);
    /// Rebuilds the list; refreshes the panel when that deck is the selected one.
    void _update_deck_panel(int deck_id);
    /// Refreshes the controls from the selected deck.
    void _update_active_deck_controls();
    /// Selects a row without selection handling and refreshes the panel; nothing at all for a
    /// position outside the list.
    void _sync_listbox_selection(int position);
    /// The rows as built at the last rebuild.
    const std::vector<DeckListRow>& rows() const { return rows_; }
    /// True while the program itself changes the list's rows, selection or check boxes.
    bool _updating_deck_listbox = false;

    void _set_active_volume_value_label(double value);
    void _set_active_balance_value_label(double value);
    void _wrap_active_deck_status();

    // --- editing -------------------------------------------------------------------------------
    void _on_new_deck();
    void _on_active_rename();
    void _rename_deck(const DeckControls& deck);
    void _on_delete_deck();
    void _on_move_selected_deck(int offset);
    /// Builds the context menu for the selected deck (none without one); the caller owns it.
    wxMenu* build_deck_context_menu();
    void _show_deck_context_menu(wxWindow* parent_widget);
    /// The context menu while it is shown, else nullptr.
    wxMenu* shown_context_menu() const { return shown_menu_; }
    /// Waits until every deleted deck has been torn down.
    void finish_teardowns();

    // --- widgets -------------------------------------------------------------------------------
    wxStaticText* active_deck_label = nullptr;
    wxStaticText* active_deck_status = nullptr;
    wxButton* active_menu_btn = nullptr;
    wxButton* active_play_btn = nullptr;
    wxButton* active_stop_btn = nullptr;
    wxStaticText* active_volume_value_label = nullptr;
    wxSlider* active_volume_slider = nullptr;
    wxStaticText* active_balance_value_label = nullptr;
    wxSlider* active_balance_slider = nullptr;
    wxCheckBox* active_mute_cb = nullptr;
    wxCheckBox* active_loop_cb = nullptr;
    wxStaticText* active_position_label = nullptr;
    wxStaticText* active_duration_label = nullptr;
    wxSlider* active_position_slider = nullptr;
    LevelMeterPanel* active_level_bar = nullptr;
    wxStaticText* active_level_db_label = nullptr;
    wxBoxSizer* level_box = nullptr;
    wxPanel* level_panel = nullptr;

    /// Runs the context menu's item with this id on the deck the menu was opened for.
    void run_context_action(int id, const DeckControls& captured);
    /// The menu id the context menu gives an action.
    static int context_action_id(DeckAction action);

private:
    wxPanel* _create_deck_selection_panel(wxWindow* parent);
    void _create_deck_listbox(wxWindow* parent);
    wxPanel* _create_active_deck_controls_panel(wxWindow* parent);
    wxPanel* _create_active_deck_volume_panel(wxWindow* parent);
    wxPanel* _create_active_deck_balance_panel(wxWindow* parent);
    wxPanel* _create_active_deck_options_panel(wxWindow* parent);
    wxPanel* _create_active_deck_position_panel(wxWindow* parent);
    wxPanel* _create_active_deck_level_panel(wxWindow* parent);

    void _on_deck_listbox_select(k83wxcontrols::UniversalListEvent& event);
    void _on_deck_play_checked(k83wxcontrols::UniversalListEvent& event);
    void _on_deck_listbox_key(wxKeyEvent& event);
    void _on_list_focus();
    /// Puts the list's keyboard cursor on the selected row when a silent selection left it
    /// elsewhere, so that the list's own keys start from the selected deck.
    void _cursor_to_selection();
    void set_play_label(const wxString& label);
    void write_rows(const std::vector<DeckListRow>& rows);
    DeckView view_of(const DeckControls& deck);
    void speak(const std::string& text);

    Ports ports_;
    std::unique_ptr<k83wxcontrols::UniversalListCtrl> deck_listbox_;
    std::unique_ptr<DeckTeardown> teardown_;
    std::vector<DeckListRow> rows_;
    std::vector<int> row_deck_ids_;  ///< the deck id of each row at the last rebuild
    wxMenu* shown_menu_ = nullptr;
    bool focus_guard_ = false;
};

}  // namespace zentavo::gui
