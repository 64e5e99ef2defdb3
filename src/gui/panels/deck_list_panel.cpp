/*
 * Builds the deck list and the controls of the selected deck, and keeps both in step with the
 * mixer. A refresh turns the mixer's decks into rows, compares them with the rows written last,
 * and restores the selection by deck id; the controls are then filled from the selected row. In
 * the other direction, a selected row or a ticked play box is passed to the mixer and the deck.
 * Rows stand in the mixer's deck order, so a row number doubles as a deck position. One shared
 * flag marks changes made by the program, which the list's handlers ignore.
 */
#include "gui/panels/deck_list_panel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "config/config_manager.h"
#include "gui/core/deck_teardown.h"
#include "gui/core/frame_controller.h"
#include "gui/core/mixer_controls.h"
#include "gui/panels/level_meter_panel.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "utils/i18n.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::gui {

namespace {

wxString tr(const char* text) { return to_wx(utils::_(text)); }

/// A text whose content is data: shown as it is, never as a mnemonic.
void set_data_text(wxStaticText* text, const std::string& value) {
    // SetLabelText escapes ampersands and GetLabelText gives the plain text back, so a deck called
    // "A & B" compares equal on the next refresh. Comparing with GetLabel would see "A && B" and
    // write it again each time.
    const wxString label = to_wx(value);
    if (text->GetLabelText() != label) text->SetLabelText(label);
}

/// Sets the accessible name again (it does not follow a later label change on its own).
void name_control(wxWindow* window, const wxString& name) {
    window->SetName(name);
    k83wxcontrols::set_accessible_name(window, name);
}

/// Gives a value text room for the widest of `samples`, so that a longer value never runs past the
/// edge of its box (the box is laid out once; a value that grows later is not re-laid out).
void reserve_width(wxStaticText* text, std::initializer_list<std::string> samples) {
    wxSize widest(0, 0);
    for (const std::string& sample : samples) {
        const wxSize extent = text->GetTextExtent(to_wx(sample));
        widest.x = std::max(widest.x, extent.x);
        widest.y = std::max(widest.y, extent.y);
    }
    // Width and height are the largest of each on their own and may come from different samples:
    // extents of 40 by 12 and 36 by 14 reserve 42 by 14.
    text->SetMinSize(wxSize(widest.x + 2, widest.y));
}

// Sets a flag for the length of a scope. The earlier value is restored, not false, so a guarded
// call made within another guarded section does not lift the outer protection.
struct Guard {
    bool& flag;
    bool before;
    explicit Guard(bool& f) : flag(f), before(f) { flag = true; }
    ~Guard() { flag = before; }
};

}  // namespace

DeckListPanel::DeckListPanel(wxWindow* parent, const Ports& ports)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "active_deck_panel"),
      ports_(ports),
      teardown_(std::make_unique<DeckTeardown>()) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // The two halves share the width 5 to 7: 1200 pixels, borders aside, give 500 to the list and
    // 700 to the controls. Both must be built before the refreshes below, which use their widgets.
    sizer->Add(_create_deck_selection_panel(this), 5, wxEXPAND | wxALL, 5);
    sizer->Add(_create_active_deck_controls_panel(this), 7, wxEXPAND | wxALL, 5);
    SetSizer(sizer);

    // The list comes first because the controls show whichever row is selected. The second refresh
    // also calls the selected-deck port, so the ports must already be able to answer while this
    // panel is under construction.
    _update_deck_listbox();
    _update_active_deck_controls();
}

DeckListPanel::~DeckListPanel() {
    teardown_.reset();  // waits for decks still being torn down
}

// Blocks the calling thread until the removals queued by _on_delete_deck are through.
void DeckListPanel::finish_teardowns() {
    if (teardown_) teardown_->wait_idle();
}

void DeckListPanel::speak(const std::string& text) { ports_.tts.speak(text); }

// --- layout ----------------------------------------------------------------------------------------

wxPanel* DeckListPanel::_create_deck_selection_panel(wxWindow* parent) {
    const wxString title = tr("Deck Selection");
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, title);
    panel->SetLabel(title);
    panel->SetMinSize(wxSize(360, -1));
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, title);
    _create_deck_listbox(box->GetStaticBox());
    box->Add(deck_listbox_->GetControl(), 1, wxEXPAND | wxALL, 5);
    panel->SetSizer(box);
    return panel;
}

// The list may turn out to be a plain list control or a data view, so the key, focus and
// context-menu hooks below are attached to suit either one.
void DeckListPanel::_create_deck_listbox(wxWindow* parent) {
    const bool force = ports_.config.getboolean_or("UI", "force_dataview", false);
    deck_listbox_ = std::make_unique<k83wxcontrols::UniversalListCtrl>(
        parent, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN, true, force);
    auto& list = *deck_listbox_;
    long column = 0;
    // The column order is fixed by more than this loop: write_rows treats column 0 as the play
    // check box and column 1 as the status with its spoken text.
    for (const auto& spec : deck_list_columns()) {
        const int width = spec.width < 0 ? wxLIST_AUTOSIZE : spec.width;
        // The Status cell shows symbols and is read as the state's word.
        if (column == 1)
            list.InsertSpokenColumn(column++, to_wx(spec.heading), width);
        else
            list.InsertColumn(column++, to_wx(spec.heading), width, spec.checkbox);
    }
    list.Bind(wxEVT_LIST_ITEM_SELECTED, [this](k83wxcontrols::UniversalListEvent& e) { _on_deck_listbox_select(e); });
    list.Bind(k83wxcontrols::UniversalListCtrl::EVT_ITEM_CHECKED,
              [this](k83wxcontrols::UniversalListEvent& e) { _on_deck_play_checked(e); });
    list.Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { _show_deck_context_menu(deck_listbox_->GetControl()); });
    // The key hook sees the keys before the list does; on the data view that is its main window.
    wxWindow* key_window = list.GetControl();
    if (auto* view = list.data_view()) {
        key_window = view->GetMainWindow();
        view->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU,
                   [this](wxDataViewEvent&) { _show_deck_context_menu(deck_listbox_->GetControl()); });
    }
    key_window->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { _on_deck_listbox_key(e); });
    // Skip lets the control carry on with its own focus handling after the cursor has been put
    // right or the focus guard set.
    key_window->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        _on_list_focus();
        e.Skip();
    });
    const wxString name = tr("Deck Selection");
    list.GetControl()->SetLabel(name);
    name_control(list.GetControl(), name);
}

wxPanel* DeckListPanel::_create_active_deck_controls_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    panel->SetMinSize(wxSize(420, -1));
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, tr("Active Deck Controls"));
    wxWindow* inner = box->GetStaticBox();

    // Header.
    active_deck_label = new wxStaticText(inner, wxID_ANY, tr("No deck selected"));
    wxFont font = active_deck_label->GetFont();
    font.SetPointSize(font.GetPointSize() + 2);
    font.MakeBold();
    active_deck_label->SetFont(font);
    box->Add(active_deck_label, 0, wxALL, 5);
    active_deck_status = new wxStaticText(inner, wxID_ANY, wxString());
    // The minimum height keeps room for a wrapped status, so the controls below do not move up
    // when the text is empty or short.
    active_deck_status->SetMinSize(wxSize(-1, 44));
    box->Add(active_deck_status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // Buttons.
    auto* buttons = new wxGridSizer(1, 3, 8, 8);
    const wxString menu_label = tr("Menu") + wxString::FromUTF8(" \u2026");
    active_menu_btn = new wxButton(inner, wxID_ANY, menu_label);
    name_control(active_menu_btn, menu_label);
    active_play_btn = new wxButton(inner, wxID_ANY, tr("Play"));
    name_control(active_play_btn, tr("Play"));
    active_stop_btn = new wxButton(inner, wxID_ANY, tr("Stop"));
    name_control(active_stop_btn, tr("Stop"));
    for (wxButton* button : {active_menu_btn, active_play_btn, active_stop_btn}) buttons->Add(button, 0, wxALL | wxEXPAND, 5);
    // This is the only control of the panel's right half that gets its handler here; it opens the
    // same menu as the list does.
    active_menu_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _show_deck_context_menu(active_menu_btn); });
    box->Add(buttons, 0, wxEXPAND);

    // Control grid.
    auto* grid = new wxFlexGridSizer(2, 2, 10, 10);
    // Both columns take an equal share of the spare width. The grid is filled row by row: volume
    // and balance on top, options and position below.
    grid->AddGrowableCol(0, 1);
    grid->AddGrowableCol(1, 1);
    grid->Add(_create_active_deck_volume_panel(inner), 1, wxEXPAND);
    grid->Add(_create_active_deck_balance_panel(inner), 1, wxEXPAND);
    grid->Add(_create_active_deck_options_panel(inner), 1, wxEXPAND);
    grid->Add(_create_active_deck_position_panel(inner), 1, wxEXPAND);
    // The side borders keep the inner boxes off the edge of the outer box, which on GTK gives its
    // children its full width and would otherwise clip their right edge.
    box->Add(grid, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);

    box->AddSpacer(5);
    box->Add(_create_active_deck_level_panel(inner), 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);
    panel->SetSizer(box);
    // Wrap works by putting line breaks into the text for one given width, so it is repeated
    // whenever the panel changes size. Skip is needed for the sizer's own layout to run.
    panel->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        _wrap_active_deck_status();
        e.Skip();
    });
    return panel;
}

namespace {

/// A panel with a vertical static box: a row of two texts with a stretch between, then a slider.
wxStaticBoxSizer* slider_box(wxPanel* panel, const wxString& title, wxStaticText* left, wxStaticText* right,
                             wxSlider* slider) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, title);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(left, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->AddStretchSpacer();
    row->Add(right, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    box->Add(row, 0, wxEXPAND);
    box->Add(slider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    // The panel takes ownership of the sizer here, so a caller may ignore the returned pointer.
    panel->SetSizer(box);
    return box;
}

}  // namespace

wxPanel* DeckListPanel::_create_active_deck_volume_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    auto* caption = new wxStaticText(panel, wxID_ANY, tr("Deck volume"));
    active_volume_value_label =
        new wxStaticText(panel, wxID_ANY, "100%", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    // The label does not resize itself, so its space is reserved from both ends of the range. The
    // starting value is 100, the same as the neutral value shown without a deck.
    reserve_width(active_volume_value_label, {volume_value_label(100), volume_value_label(0)});
    active_volume_slider = new wxSlider(panel, wxID_ANY, 100, 0, 100);
    slider_box(panel, tr("Volume"), caption, active_volume_value_label, active_volume_slider);
    k83wxcontrols::detach_label(active_volume_value_label);
    name_control(active_volume_slider, tr("Volume"));
    // Read as the value label shows it, at every step ("75%").
    k83wxcontrols::set_accessible_value_text(
        active_volume_slider, [](double v) { return to_wx(volume_value_label(std::round(v))); });
    return panel;
}

wxPanel* DeckListPanel::_create_active_deck_balance_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    auto* caption = new wxStaticText(panel, wxID_ANY, tr("Left / Right"));
    active_balance_value_label = new wxStaticText(panel, wxID_ANY, tr("Center"), wxDefaultPosition, wxDefaultSize,
                                                  wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    // The two ends and the centre give texts of different kinds, and a translation can make any of
    // them the longest, so all three are measured.
    reserve_width(active_balance_value_label,
                  {balance_value_label(-100), balance_value_label(100), balance_value_label(0)});
    active_balance_slider = new wxSlider(panel, wxID_ANY, 0, -100, 100);
    slider_box(panel, tr("Balance"), caption, active_balance_value_label, active_balance_slider);
    k83wxcontrols::detach_label(active_balance_value_label);
    name_control(active_balance_slider, tr("Balance"));
    // Read as the value label shows it, at every step ("Right 12%").
    k83wxcontrols::set_accessible_value_text(
        active_balance_slider, [](double v) { return to_wx(balance_value_label(std::round(v))); });
    return panel;
}

wxPanel* DeckListPanel::_create_active_deck_options_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, tr("Options"));
    k83wxcontrols::detach_label(box->GetStaticBox());
    active_mute_cb = new wxCheckBox(panel, wxID_ANY, tr("Mute"));
    active_loop_cb = new wxCheckBox(panel, wxID_ANY, tr("Loop"));
    name_control(active_mute_cb, tr("Mute"));
    name_control(active_loop_cb, tr("Loop"));
    box->Add(active_mute_cb, 0, wxALL, 5);
    box->Add(active_loop_cb, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    panel->SetSizer(box);
    return panel;
}

wxPanel* DeckListPanel::_create_active_deck_position_panel(wxWindow* parent) {
    const wxString title = tr("Position");
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, title);
    panel->SetLabel(title);
    active_position_label =
        new wxStaticText(panel, wxID_ANY, "0:00", wxDefaultPosition, wxDefaultSize, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
    active_duration_label =
        new wxStaticText(panel, wxID_ANY, "0:00", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    // The labels start as "0:00" but may have to show hours, so both reserve room for the long
    // form as well as for the dashes shown without a deck.
    for (wxStaticText* text : {active_position_label, active_duration_label})
        reserve_width(text, {"00:00:00", "--:--"});
    active_position_slider = new wxSlider(panel, wxID_ANY, 0, 0, 1000);
    slider_box(panel, title, active_position_label, active_duration_label, active_position_slider);
    k83wxcontrols::detach_label(active_position_label);
    k83wxcontrols::detach_label(active_duration_label);
    name_control(active_position_label, tr("Current position"));
    name_control(active_duration_label, tr("Total duration"));
    name_control(active_position_slider, tr("Playback position"));
    return panel;
}

wxPanel* DeckListPanel::_create_active_deck_level_panel(wxWindow* parent) {
    const wxString title = tr("Level");
    level_panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, title);
    level_panel->SetLabel(title);
    name_control(level_panel, title);
    auto* box = new wxStaticBoxSizer(wxHORIZONTAL, level_panel, title);
    level_box = new wxBoxSizer(wxHORIZONTAL);
    active_level_bar = new LevelMeterPanel(level_panel);
    active_level_db_label = new wxStaticText(level_panel, wxID_ANY, "-inf dB", wxDefaultPosition, wxDefaultSize,
                                             wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    reserve_width(active_level_db_label, {"-inf dB", "-59.9 dB", "-0.0 dB"});
    k83wxcontrols::detach_label(active_level_db_label);
    level_box->Add(active_level_bar, 1, wxEXPAND | wxALL, 5);
    level_box->Add(active_level_db_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    box->Add(level_box, 1, wxEXPAND);
    level_panel->SetSizer(box);
    // The meter is shown unless the setting turns it off. It is built in both cases and merely
    // hidden, so its pointers are valid and it can be shown later without a new layout.
    if (!ports_.config.getboolean_or("UI", "show_level_meter", true)) level_panel->Hide();
    return level_panel;
}

// --- list ------------------------------------------------------------------------------------------

DeckControls DeckListPanel::_get_selected_deck() const {
    // An empty handle stands for no deck and tests false; callers check it before they use it.
    // This covers a list not yet built as well as a list without a selection.
    if (!deck_listbox_) return {};
    const long row = deck_listbox_->GetSelectedRow();
    if (row < 0) return {};
    // The row number is passed as the mixer's position, which holds only while the list is in the
    // mixer's order. Code that changes the deck order must refresh the list before relying on the
    // selection.
    return ports_.mixer.deck_at(static_cast<int>(row));
}

// The view is built anew at each call, so the missing-file and recording marks belong to the
// moment of the refresh. The file check goes through the controller.
DeckView DeckListPanel::view_of(const DeckControls& deck) {
    const bool missing = ports_.controller.mark_deck_file_missing(deck);
    return make_deck_view(deck, missing, ports_.mixer.is_deck_recording(deck.deck_id()));
}

void DeckListPanel::write_rows(const std::vector<DeckListRow>& rows) {
    auto& list = *deck_listbox_;
    // Cell-by-cell writing needs the remembered rows, the control and the new rows to agree in
    // number. With 3 remembered, 3 shown and 4 new, the list is rebuilt instead.
    const bool same_shape = static_cast<long>(rows_.size()) == list.GetItemCount() && rows_.size() == rows.size();
    if (same_shape) {
        // Only the cells whose text changed: every write is a change event for a screen reader.
        for (const CellChange& change : changed_cells(rows_, rows)) {
            const DeckListRow& row = rows[static_cast<std::size_t>(change.row)];
            if (change.column == 0)
                list.SetChecked(change.row, row.playing);
            else
                list.SetItemText(change.row, change.column, row.text(change.column));
        }
    } else {
        // A rebuild removes the items and their selection, which _update_deck_listbox sets again
        // afterwards. The batch groups the removal and the additions into one update.
        list.batch_update([&](k83wxcontrols::UniversalListCtrl& l) {
            l.DeleteAllItems();
            for (const DeckListRow& row : rows)
                l.Append(k83wxcontrols::ListEntry{row.playing, row.status, row.name, row.file, row.output});
        });
    }
    // Kept as the record of what the control shows, against which the next refresh is compared. It
    // must not be replaced before changed_cells has seen the old rows.
    rows_ = rows;
    for (std::size_t r = 0; r < rows.size(); ++r)
        list.SetItemAccessibleText(static_cast<long>(r), 1, wxString::FromUTF8(rows[r].status_spoken));
}

// Refreshes the rows and keeps the selection on the same deck, not on the same row. Suppose the
// ids were 4, 7, 9 with row 1 selected and deck 4 is gone: id 7 is remembered, the new order is 7,
// 9, and row 0 gets selected. The controls beside the list are not refreshed here; that is up to
// the caller.
void DeckListPanel::_update_deck_listbox(std::optional<int> selected_deck_id) {
    if (!deck_listbox_) return;
    const MixerControls& mixer = ports_.mixer;
    const auto decks = mixer.decks();
    auto& list = *deck_listbox_;
    if (!selected_deck_id) {
        const long row = list.GetSelectedRow();
        if (row >= 0 && row < static_cast<long>(rows_.size()) && row < static_cast<long>(decks.size()))
            selected_deck_id = row_deck_ids_[static_cast<std::size_t>(row)];
    }
    // Covers the rest of the method. Without it, a play box set by the refresh could be taken for
    // a user's click and start or stop the deck, and a restored selection could change the active
    // deck.
    Guard guard(_updating_deck_listbox);
    std::vector<DeckListRow> rows;
    rows.reserve(decks.size());
    // Cleared only now, because the lookup above still needed the ids of the previous refresh. It
    // is refilled together with the rows, so the same index means the same deck in both.
    row_deck_ids_.clear();
    for (const auto& deck : decks) {
        rows.push_back(make_deck_list_row(view_of(deck)));
        row_deck_ids_.push_back(deck.deck_id());
    }
    write_rows(rows);
    // Stays -1 when no deck was asked for or the deck is no longer there, and any selection left
    // in the control is then cleared.
    long target = -1;
    if (selected_deck_id) {
        for (std::size_t i = 0; i < decks.size(); ++i)
            if (decks[i].deck_id() == *selected_deck_id) target = static_cast<long>(i);
    }
    if (target >= 0 && target < list.GetItemCount()) {
        // A row that is already selected is not selected again, which spares a needless selection
        // event.
        if (list.GetSelectedRow() != target) list.SelectRow(target);
    } else if (list.GetSelectedRow() >= 0) {
        list.ClearSelection();
    }
}

// The whole list is refreshed whichever deck changed, but the controls only when that deck is the
// selected one. The test for row 0 and up keeps a missing selection from counting as a match.
void DeckListPanel::_update_deck_panel(int deck_id) {
    _update_deck_listbox();
    const long row = deck_listbox_->GetSelectedRow();
    if (row >= 0 && row == ports_.mixer.index_of_deck(deck_id)) _update_active_deck_controls();
}

// Selects the deck at a position on the program's behalf and refreshes its controls. The rows must
// be up to date first: a position outside the list is ignored, and the controls then stay as they
// were.
void DeckListPanel::_sync_listbox_selection(int position) {
    auto& list = *deck_listbox_;
    if (position < 0 || position >= list.GetItemCount()) return;
    {
        // The selection only: moving the keyboard cursor as well would have a screen reader read
        // the whole row after the program's own announcement of the change. The cursor follows
        // when the list is next used (_cursor_to_selection).
        Guard guard(_updating_deck_listbox);
        if (list.GetSelectedRow() != position) list.SelectRow(position);
        list.EnsureVisible(position);
    }
    // The guard silenced the selection handler, which would otherwise have refreshed the controls,
    // so it is done here.
    _update_active_deck_controls();
}

void DeckListPanel::_cursor_to_selection() {
    auto& list = *deck_listbox_;
    const long selected = list.GetSelectedRow();
    if (selected < 0 || list.GetFocusedRow() == selected) return;
    // A selection event raised by the cursor's move would otherwise be handled as the operator's
    // choice.
    Guard guard(_updating_deck_listbox);
    list.FocusRow(selected);
}

void DeckListPanel::_on_deck_listbox_select(k83wxcontrols::UniversalListEvent&) {
    // Selections made by the program end here; the code that made them looks after the controls.
    if (_updating_deck_listbox) return;
    const long row = deck_listbox_->GetSelectedRow();
    if (focus_guard_) {
        // The toolkit selects the first row by itself when the list gets the focus without a
        // selection; that is not the operator's choice, so the active deck stays and the list
        // shows it again.
        focus_guard_ = false;
        // With deck 1 active and row 0 selected by the toolkit, row 1 is selected again. Without a
        // valid active deck the selection is cleared. The guard keeps this correction from coming
        // back as another choice.
        const int active = ports_.mixer.active_deck_index();
        Guard guard(_updating_deck_listbox);
        if (active >= 0 && active < deck_listbox_->GetItemCount()) {
            if (row != active) deck_listbox_->SelectRow(active);
        } else {
            deck_listbox_->ClearSelection();
        }
        return;
    }
    // Clearing the selection leaves the mixer's active deck as it is, but the controls still
    // change to their state without a deck.
    if (row >= 0) ports_.mixer.set_active_deck(static_cast<int>(row), true);
    _update_active_deck_controls();
}

void DeckListPanel::_on_list_focus() {
    if (deck_listbox_->GetSelectedRow() >= 0) {
        _cursor_to_selection();  // the focus lands on the selected deck, not on an older cursor row
        return;
    }
    // An empty list has no row for the toolkit to select, so there is no event to watch for.
    if (deck_listbox_->GetItemCount() == 0) return;
    // Only the selection event raised by this focus change itself is the toolkit's.
    focus_guard_ = true;
    // Runs from the event loop after the current handler has returned. If no selection event came
    // with the focus, this takes the guard away so that the operator's next real choice is not
    // undone.
    CallAfter([this] { focus_guard_ = false; });
}

// Ticking the box starts the deck and unticking it stops the deck. The row is checked against the
// mixer first, since it has to name a deck that still exists.
void DeckListPanel::_on_deck_play_checked(k83wxcontrols::UniversalListEvent& event) {
    if (_updating_deck_listbox) return;
    const long row = event.GetIndex();
    const MixerControls& mixer = ports_.mixer;
    if (row < 0 || row >= mixer.num_decks()) return;
    auto deck = mixer.deck_at(static_cast<int>(row));
    if (!deck) return;
    if (event.IsChecked()) {
        // A deck that is not ready gets its tick removed again. The guard prevents that from being
        // handled as a request to stop, and the remembered row is corrected too, so it matches the
        // control.
        if (!ports_.controller.ensure_deck_ready_for_playback(deck)) {
            Guard guard(_updating_deck_listbox);
            deck_listbox_->SetChecked(row, false);
            if (row < static_cast<long>(rows_.size())) rows_[static_cast<std::size_t>(row)].playing = false;
            return;
        }
        if (!deck.is_playing()) deck.play();
    } else {
        // A start still waiting is cancelled before the stop; otherwise it could set the deck
        // playing again afterwards.
        ports_.controller.cancel_pending_start(deck.deck_id());
        deck.stop();
    }
    // The refresh goes through the port rather than straight to this panel's own method, so the
    // other views of the deck can follow as well.
    ports_.views.update_deck_panel(deck.deck_id());
}

// --- panel -----------------------------------------------------------------------------------------

void DeckListPanel::set_play_label(const wxString& label) {
    // The visible label is written only when it changes, while the accessible name is set at each
    // call.
    if (active_play_btn->GetLabel() != label) active_play_btn->SetLabel(label);
    name_control(active_play_btn, label);
}

void DeckListPanel::_set_active_volume_value_label(double value) {
    set_data_text(active_volume_value_label, volume_value_label(value));
}

void DeckListPanel::_set_active_balance_value_label(double value) {
    set_data_text(active_balance_value_label, balance_value_label(value));
}

void DeckListPanel::_wrap_active_deck_status() {
    if (!active_deck_status) return;
    wxSizer* holder = active_deck_status->GetContainingSizer();
    const int width = holder ? holder->GetSize().GetWidth() : 0;
    // A width of 40 or less is taken as not laid out yet, and wrapping waits for a later size
    // event or refresh. Beyond that the text is wrapped at 10 less than the width but at no less
    // than 200: 420 gives 410, and 150 gives 200.
    if (width > 40) active_deck_status->Wrap(std::max(200, width - 10));
}

// Fills each control from the selected deck, or sets a neutral, disabled state when there is none.
// Both paths finish by refreshing the deck menu, which depends on the same selection.
void DeckListPanel::_update_active_deck_controls() {
    const auto deck = _get_selected_deck();
    // A control that this refresh disables while it has the focus hands it to the menu button,
    // which is never disabled.
    const auto keep_focus = [this](wxWindow* control, bool enabled) {
        k83wxcontrols::set_enabled_keeping_focus(control, enabled, active_menu_btn);
    };
    if (!deck) {
        set_data_text(active_deck_label, utils::_("No deck selected"));
        set_data_text(active_deck_status, "");
        keep_focus(active_play_btn, false);
        keep_focus(active_stop_btn, false);
        // In wxWidgets, SetValue on a slider or check box raises no command event, so the values
        // written here and below do not come back as changes made by the user.
        active_volume_slider->SetValue(100);
        _set_active_volume_value_label(100);
        active_balance_slider->SetValue(0);
        _set_active_balance_value_label(0);
        keep_focus(active_volume_slider, false);
        keep_focus(active_balance_slider, false);
        active_mute_cb->SetValue(false);
        active_loop_cb->SetValue(false);
        keep_focus(active_mute_cb, false);
        keep_focus(active_loop_cb, false);
        active_position_slider->SetValue(0);
        keep_focus(active_position_slider, false);
        // The position display is asked to refresh only when a deck is selected, so the dashes are
        // written here directly.
        set_data_text(active_position_label, "--:--");
        set_data_text(active_duration_label, "--:--");
        _wrap_active_deck_status();
        ports_.selected_views.update_deck_menu();
        return;
    }
    const DeckView view = view_of(deck);
    set_data_text(active_deck_label, view.name);
    set_data_text(active_deck_status, compose_deck_status(view));
    // New text arrives without line breaks, so it is wrapped straight after it is set.
    _wrap_active_deck_status();
    set_play_label(view.is_playing ? tr("Pause") : tr("Play"));
    // Play and Stop need something that can be played. An empty deck or one whose file is missing
    // keeps its volume, balance, mute, loop and position controls enabled.
    const bool playable = view.state != "empty" && !view.file_missing;
    keep_focus(active_play_btn, playable);
    keep_focus(active_stop_btn, playable);
    // Enabling a control cannot take the focus away from it, so these calls do without keep_focus.
    active_volume_slider->Enable();
    active_balance_slider->Enable();
    active_mute_cb->Enable();
    active_loop_cb->Enable();
    active_position_slider->Enable();
    // Slider and label are both set from the same whole percent, so the text cannot differ from
    // the slider by a rounding step.
    const int volume = slider_percent(view.volume);
    const int balance = slider_percent(view.balance);
    active_volume_slider->SetValue(volume);
    _set_active_volume_value_label(volume);
    active_balance_slider->SetValue(balance);
    _set_active_balance_value_label(balance);
    active_mute_cb->SetValue(view.mute);
    active_loop_cb->SetValue(view.loop);
    ports_.selected_views.update_position_display();
    ports_.selected_views.update_deck_menu();
}

}  // namespace zentavo::gui
