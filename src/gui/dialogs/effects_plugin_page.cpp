/*
 * Manages the plug-ins of one effect chain and edits the parameters of the selected one. The chain
 * holds the real state: after a change the list is refilled from it, the buttons are derived from
 * the selection, and the parameter controls are built anew for the chosen row. Rows are matched to
 * plug-in slots by index, so list and chain have to stay in step. shown_slot_ and shown_values_
 * record what the panel displays, which lets refresh_parameters notice edits made in a plug-in's
 * own editor.
 */
#include "gui/dialogs/effects_plugin_page.h"

#include <cmath>
#include <limits>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/choicdlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "gui/core/text_format.h"
#include "gui/dialogs/effect_slider.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace {

using utils::_;

constexpr int kMargin = 5;

wxString tr_wx(std::string_view text) { return to_wx(_(text)); }

// Sets the wxWidgets window name and the accessible name together, so that the two do not drift
// apart.
void set_name(wxWindow* window, const wxString& name) {
    window->SetName(name);
    k83wxcontrols::set_accessible_name(window, name);
}

}  // namespace

EffectsPluginPage::EffectsPluginPage(wxWindow* parent, EffectChainControls chain, std::string chain_name)
    : wxPanel(parent), chain_(chain), chain_name_(std::move(chain_name)) {
    // The page asks and reports through these three function objects, not by opening the dialogs
    // directly in the code that loads, removes or edits plug-ins.
    prompts_.confirm = [this](const wxString& text, const wxString& title) {
        return wxMessageBox(text, title, wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION, this) == wxYES;
    };
    prompts_.message = [this](const wxString& text, const wxString& title, long icon) {
        wxMessageBox(text, title, wxOK | icon, this);
    };
    // Returns the index of the chosen entry, or -1 if the dialog is cancelled; load_path relies on
    // that to abandon the load.
    prompts_.choose = [this](const wxString& text, const wxString& title, const wxArrayString& choices) {
        wxSingleChoiceDialog dialog(this, text, title, choices);
        return dialog.ShowModal() == wxID_OK ? dialog.GetSelection() : -1;
    };

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    mgmt_box_ = new wxStaticBoxSizer(wxVERTICAL, this, tr_wx("VST Plugins"));
    wxWindow* box = mgmt_box_->GetStaticBox();

    listbox_ = new wxListBox(box, wxID_ANY, wxDefaultPosition, wxSize(-1, 80), 0, nullptr, wxLB_SINGLE);
    listbox_->SetMinSize(wxSize(-1, 80));
    set_name(listbox_, to_wx(effect_control_name(chain_name_, _("VST Plugins"))));
    mgmt_box_->Add(listbox_, 0, wxALL | wxEXPAND, kMargin);

    enable_cb_ = new wxCheckBox(box, wxID_ANY, tr_wx("Enable selected plugin"));
    set_name(enable_cb_, to_wx(effect_control_name(chain_name_, _("Enable selected VST plugin"))));
    enable_cb_->Disable();
    mgmt_box_->Add(enable_cb_, 0, wxALL, kMargin);

    const wxString ellipsis = wxString::FromUTF8(" \xE2\x80\xA6");
    // Two rows of three equal buttons: the six fit the dialog's opening width.
    auto* buttons = new wxGridSizer(2, 3, 0, 0);
    // Buttons fill the grid in the order of the calls, row by row: Add, Add Bundle and Remove on
    // top, then Move Up, Move Down and Open Editor.
    auto button = [&](const wxString& label) {
        auto* b = new wxButton(box, wxID_ANY, label);
        buttons->Add(b, 0, wxALL | wxEXPAND, kMargin);
        return b;
    };
    add_btn_ = button(tr_wx("&Add VST File") + ellipsis);
    add_bundle_btn_ = button(tr_wx("Add VST &Bundle") + ellipsis);
    remove_btn_ = button(tr_wx("&Remove"));
    up_btn_ = button(tr_wx("Move &Up"));
    down_btn_ = button(tr_wx("Move &Down"));
    editor_btn_ = button(tr_wx("Open &Editor"));
    mgmt_box_->Add(buttons, 0, wxEXPAND);

    // Stays hidden except during a load. A hidden item takes no room in the sizer, so Layout() has
    // to run each time it is shown or hidden.
    load_status_ = new wxStaticText(box, wxID_ANY, wxString());
    load_status_->Hide();
    mgmt_box_->Add(load_status_, 0, wxALL | wxEXPAND, kMargin);
    sizer->Add(mgmt_box_, 0, wxALL | wxEXPAND, kMargin);

    auto* params_box = new wxStaticBoxSizer(wxVERTICAL, this, tr_wx("Parameters of selected plugin"));
    param_scroll_ = new wxScrolledWindow(params_box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxVSCROLL);
    param_scroll_->SetScrollRate(0, 10);
    param_inner_ = new wxBoxSizer(wxVERTICAL);
    param_scroll_->SetSizer(param_inner_);
    params_box->Add(param_scroll_, 1, wxALL | wxEXPAND, kMargin);
    sizer->Add(params_box, 1, wxALL | wxEXPAND, kMargin);
    SetSizer(sizer);

    listbox_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        event.Skip();
        on_row_chosen();
    });
    enable_cb_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        const int row = listbox_->GetSelection();
        if (row == wxNOT_FOUND) return;
        chain_.enable_plugin(row, event.IsChecked());
        // The row text includes the enabled state, so the list is refilled after the switch
        // changes it.
        refresh_list();
        listbox_->SetSelection(row);
        update_buttons();
    });
    add_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { add_from_file(); });
    add_bundle_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { add_from_bundle(); });
    remove_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove_selected(); });
    up_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { move_selected(-1); });
    down_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { move_selected(1); });
    editor_btn_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_editor(); });

    refresh_list();
    update_buttons();
}

// Refills the list from the chain and restores the selection by row number, not by plug-in. With
// row 2 of three selected and one plug-in removed, 2 is no longer below the count of 2 and nothing
// is selected. No selection event is sent, so callers update the buttons and parameters
// themselves.
void EffectsPluginPage::refresh_list() {
    const int selected = listbox_->GetSelection();
    listbox_->Clear();
    for (const auto& slot : chain_.plugin_slots()) listbox_->Append(to_wx(plugin_row_text(slot.name, slot.enabled, slot.missing)));
    if (selected != wxNOT_FOUND && selected < static_cast<int>(listbox_->GetCount())) listbox_->SetSelection(selected);
}

// Derives the state of the buttons and the checkbox from the selected row and the row count alone.
// Call it after the list has its final contents and selection, otherwise the states describe the
// old row.
void EffectsPluginPage::update_buttons() {
    const int selected = listbox_->GetSelection();
    const auto states = plugin_button_states(selected, static_cast<int>(listbox_->GetCount()));
    // A button that disables itself while focused (Move Up at the top, Remove of the last
    // plug-in) hands the focus on first: to its counterpart, else to the plug-in list.
    using k83wxcontrols::set_enabled_keeping_focus;
    set_enabled_keeping_focus(remove_btn_, states.remove, listbox_);
    set_enabled_keeping_focus(editor_btn_, states.editor, listbox_);
    set_enabled_keeping_focus(enable_cb_, states.enable, listbox_);
    set_enabled_keeping_focus(up_btn_, states.up, states.down ? static_cast<wxWindow*>(down_btn_) : listbox_);
    set_enabled_keeping_focus(down_btn_, states.down, states.up ? static_cast<wxWindow*>(up_btn_) : listbox_);
    // Shows the chain's own state in the checkbox. SetValue sends no event, so this does not write
    // back to the chain. The index is checked against a freshly read slot list, not against the
    // list box.
    if (states.enable) {
        const auto slots = chain_.plugin_slots();
        if (selected < static_cast<int>(slots.size())) enable_cb_->SetValue(slots[selected].enabled);
    }
}

// Selects a row from code. SetSelection does not raise wxEVT_LISTBOX, so the follow-up work is
// called directly. Rows out of range are ignored, including the -1 that "count minus one" gives
// for an empty list.
void EffectsPluginPage::select_row(int row) {
    if (row < 0 || row >= static_cast<int>(listbox_->GetCount())) return;
    listbox_->SetSelection(row);
    on_row_chosen();
}

// Common path for a click and for select_row: buttons first, then the parameter controls. Without
// a selection only the buttons are updated.
void EffectsPluginPage::on_row_chosen() {
    update_buttons();
    const int row = listbox_->GetSelection();
    if (row != wxNOT_FOUND) rebuild_parameters(row);
}

namespace {

// One folder shared by both choosers and by every instance of the page. It lives as long as the
// process and is not stored here.
wxString& last_plugin_folder() {
    static wxString folder;  // GUI thread only
    return folder;
}

}  // namespace

// The remembered folder may have been deleted or unmounted since, so it is checked again on each
// use, with the home directory as the fallback.
wxString EffectsPluginPage::chooser_start_folder() {
    const wxString& last = last_plugin_folder();
    if (!last.empty() && wxDirExists(last)) return last;
    return wxGetHomeDir();
}

// Stores the parent folder of the chosen path. For the bundle "/plugins/Echo.vst3/" the trailing
// separator is cut first, so wxFileName takes "Echo.vst3" as the last part and GetPath() gives
// "/plugins". With the separator left on, the result would be the bundle itself.
void EffectsPluginPage::remember_chosen_plugin(const wxString& path) {
    wxFileName name(path);
    // A bundle is a folder: the folder that holds it, as for a file.
    if (wxDirExists(path)) name = wxFileName(path.EndsWith(wxFILE_SEP_PATH) ? path.Left(path.length() - 1) : path);
    const wxString folder = name.GetPath();
    if (!folder.empty()) last_plugin_folder() = folder;
}

void EffectsPluginPage::add_from_file() {
    wxFileDialog dialog(this, tr_wx("Load VST Plugin File"), chooser_start_folder(), wxString(),
                        "VST3 Plugin Files (*.vst3)|*.vst3|AU Plugin Files (*.component)|*.component|All Files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    // The folder is remembered before loading, so it is kept even if the plug-in turns out not to
    // load.
    remember_chosen_plugin(dialog.GetPath());
    load_path(dialog.GetPath().utf8_string());
}

void EffectsPluginPage::add_from_bundle() {
    wxDirDialog dialog(this, tr_wx("Load VST Plugin Bundle"), chooser_start_folder(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    remember_chosen_plugin(dialog.GetPath());
    load_path(dialog.GetPath().utf8_string());
}

// Loads the plug-in at path and returns true only if it was added. One name in the file is used
// without asking, several names lead to a choice, and with none plugin_name stays empty so that
// the chain gets the path alone. Cancelling the choice returns before the page or the chain has
// been touched.
bool EffectsPluginPage::load_path(const std::string& path) {
    std::optional<std::string> plugin_name;
    const auto names = EffectChainControls::plugin_names(path);
    if (names.size() == 1) {
        plugin_name = names.front();
    } else if (names.size() > 1) {
        wxArrayString choices;
        for (const auto& name : names) choices.Add(to_wx(name));
        const int chosen = prompts_.choose(tr_wx("This VST3 bundle contains multiple plugins. Select the one to load."),
                                           tr_wx("Select VST Plugin"), choices);
        if (chosen < 0 || chosen >= static_cast<int>(names.size())) return false;
        plugin_name = names[static_cast<std::size_t>(chosen)];
    }

    load_status_->SetLabel(to_wx(format_text(_("Loading {} ..."), plugin_loading_name(path, plugin_name))));
    load_status_->Show();
    Layout();
    // The load holds the add buttons, and the yield below disables every window for its pass,
    // which leaves the focus on nothing: the focus goes to the plug-in list, where the loaded
    // plug-in appears (or, after an error, where the operator goes on), and is put there again
    // once the load is over. After a chooser the focus has not come back to this window yet;
    // the window's own focus (the Add button) tells that it is on this page.
    const bool focus_on_page = k83wxcontrols::holds_window_focus(this);
    if (focus_on_page) listbox_->SetFocus();
    add_btn_->Disable();
    add_bundle_btn_->Disable();
    std::string error;
    {
        // The busy cursor lasts until the end of this block, so it is gone before an error message
        // can appear.
        wxBusyCursor busy;
        // Paints the status text before the load holds this thread.
        static bool yielding = false;
        // The flag is static and so shared by all pages: a load that starts while another one is
        // yielding skips its own yield instead of nesting a second one.
        if (!yielding) {
            yielding = true;
            wxSafeYield(nullptr, true);
            yielding = false;
        }
        error = chain_.add_plugin(path, plugin_name);
    }
    // The status line and the buttons are restored before the error is examined, so that success
    // and failure both leave the page usable.
    load_status_->SetLabel(wxString());
    load_status_->Hide();
    Layout();
    add_btn_->Enable();
    add_bundle_btn_->Enable();
    update_buttons();
    if (focus_on_page) listbox_->SetFocus();

    // An empty string means success. On failure the list and the parameter controls remain as they
    // were.
    if (!error.empty()) {
        prompts_.message(to_wx(format_text(_("Failed to load VST plugin:\n{}"), error)), tr_wx("VST Load Error"),
                         wxICON_ERROR);
        return false;
    }
    refresh_list();
    // Takes the last row as the new plug-in: with four rows after the load, row 3 is selected and
    // its parameters are shown.
    select_row(static_cast<int>(listbox_->GetCount()) - 1);
    return true;
}

// Asks for confirmation before removing the selected plug-in. The slot list is read first, both to
// check the row and to put the plug-in's name in the question.
void EffectsPluginPage::remove_selected() {
    const int row = listbox_->GetSelection();
    if (row == wxNOT_FOUND) return;
    const auto slots = chain_.plugin_slots();
    if (row >= static_cast<int>(slots.size())) return;
    if (!prompts_.confirm(to_wx(format_text(_("Remove \"{}\"?"), slots[row].name)), tr_wx("Remove VST Plugin"))) return;
    // The editor goes in a message-loop pass of its own before the instance is released: the
    // plug-in's view then gives back its event handlers while the host's run loop still exists.
    chain_.remove_plugin(row);
    refresh_list();
    // The handlers of the old controls hold the slot index they were built with. Left in place,
    // they would write to whichever plug-in has moved into that slot.
    clear_parameters();
    update_buttons();
}

// Moves the selected plug-in by one place, with -1 for up and 1 for down. In a list of three, row
// 0 moved up gives target -1 and row 2 moved down gives 3, and both are refused. The test for no
// selection is needed as well, because -1 plus 1 is 0, a valid row.
void EffectsPluginPage::move_selected(int direction) {
    const int row = listbox_->GetSelection();
    const int target = row + direction;
    if (row == wxNOT_FOUND || target < 0 || target >= static_cast<int>(listbox_->GetCount())) return;
    chain_.move_plugin(row, direction);
    refresh_list();
    // refresh_list has restored the old row number, which now holds the neighbour. Selecting the
    // target follows the moved plug-in and rebuilds its controls with the new slot index.
    select_row(target);
}

// Does nothing for a slot that is not loaded. If the plug-in has no editor, or editors cannot be
// shown at all, a message points to the parameter controls instead. An empty result from the chain
// means that the editor opened.
void EffectsPluginPage::open_editor() {
    const int row = listbox_->GetSelection();
    if (row == wxNOT_FOUND) return;
    const auto slots = chain_.plugin_slots();
    if (row >= static_cast<int>(slots.size()) || !slots[row].loaded) return;
    if (!slots[row].has_editor || !EffectChainControls::can_show_editors()) {
        prompts_.message(tr_wx("The audio effects library in use cannot open native plugin editors in this version.") +
                             "\n\n" + tr_wx("Use the parameter controls below to adjust the plugin."),
                         tr_wx("Native Editor Not Available"), wxICON_INFORMATION);
        return;
    }
    const std::string error = chain_.open_editor(row, format_text("{}: {}", chain_name_, slots[row].name));
    if (!error.empty()) prompts_.message(to_wx(error), tr_wx("Editor Error"), wxICON_ERROR);
}

// Rebuilds the controls if the chain's values differ from the ones shown, and returns whether it
// did. Showing {0.5, NaN} against {0.5, 0.8} only replaces the NaN with 0.8; if the second value
// later becomes 0.9, that counts as a change. A different number of parameters is a change in
// itself, and the loop is then skipped, so neither vector is read past its end.
bool EffectsPluginPage::refresh_parameters() {
    const int row = listbox_->GetSelection();
    if (row == wxNOT_FOUND || row != shown_slot_) return false;
    std::vector<double> values;
    for (const auto& info : chain_.plugin_parameters(row)) values.push_back(info.value);
    bool changed = values.size() != shown_values_.size();
    for (std::size_t i = 0; !changed && i < values.size(); ++i) {
        // A value this panel set stands as shown; only edits made elsewhere count.
        if (std::isnan(shown_values_[i])) shown_values_[i] = values[i];
        else changed = values[i] != shown_values_[i];
    }
    if (!changed) return false;
    rebuild_parameters(row);
    return true;
}

// Forgets the shown slot and destroys its controls. The windows go first, then Clear(false) drops
// the remaining sizer items, including the nested rows, without trying to delete windows that are
// already gone.
void EffectsPluginPage::clear_parameters() {
    shown_slot_ = -1;
    shown_values_.clear();
    param_scroll_->DestroyChildren();
    param_inner_->Clear(false);
    param_scroll_->FitInside();
    param_scroll_->Layout();
}

// Replaces the parameter controls with those of the given slot. Freeze and Thaw have to stay
// paired; between them the panel is not repainted, which avoids showing the rows appear one by
// one.
void EffectsPluginPage::rebuild_parameters(int index) {
    param_scroll_->Freeze();
    clear_parameters();
    const auto slots = chain_.plugin_slots();
    const std::string plugin_name = index < static_cast<int>(slots.size()) ? slots[index].name : std::string();
    const auto params = chain_.plugin_parameters(index);
    if (params.empty()) {
        param_inner_->Add(new wxStaticText(param_scroll_, wxID_ANY, tr_wx("No parameters available.")), 0, wxALL, 10);
    }
    // Has to follow clear_parameters, which resets it to -1. It is also set for a plug-in without
    // parameters, so that ones appearing later are noticed by the comparison.
    shown_slot_ = index;
    for (const auto& info : params) {
        // Pushed before the control is made, since add_parameter_control takes its position from
        // the vector's size. The value stays even if no control results, which keeps shown_values_
        // in line with the chain's parameter order.
        shown_values_.push_back(info.value);
        try {
            add_parameter_control(index, plan_param_control(info, chain_name_, plugin_name));
        } catch (const std::exception& e) {
            // A failure affects one parameter only: it is logged, the loop goes on with the next,
            // and Thaw is still reached.
            utils::get_logger("effects_dialog").error("Error creating VST param widget for {}: {}", info.key, e.what());
        }
    }
    param_scroll_->FitInside();
    param_scroll_->Layout();
    param_scroll_->Thaw();
}

void EffectsPluginPage::mark_set_here(std::size_t position) {
    if (position < shown_values_.size()) shown_values_[position] = std::numeric_limits<double>::quiet_NaN();
}

// Adds the control that the plan asks for. The position is that of the value just pushed, so the
// third parameter has a size of 3 and position 2. Handlers copy the index, key and position, which
// stay correct only until the plug-in order changes; the controls are rebuilt or cleared then.
void EffectsPluginPage::add_parameter_control(int index, const PluginParamPlan& plan) {
    const std::string key = plan.key;
    const std::size_t position = shown_values_.empty() ? 0 : shown_values_.size() - 1;
    switch (plan.kind) {
        case PluginParamPlan::Kind::None: return;
        case PluginParamPlan::Kind::Check: {
            auto* box = new wxCheckBox(param_scroll_, wxID_ANY, to_wx(plan.display_name));
            box->SetValue(plan.checked);
            set_name(box, to_wx(plan.accessible_name));
            box->Bind(wxEVT_CHECKBOX, [this, index, key, position](wxCommandEvent& event) {
                mark_set_here(position);
                chain_.set_plugin_parameter(index, key, event.IsChecked() ? 1.0 : 0.0);
            });
            param_inner_->Add(box, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 3);
            return;
        }
        case PluginParamPlan::Kind::Choice: {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(new wxStaticText(param_scroll_, wxID_ANY, to_wx(plan.display_name + ":"), wxDefaultPosition,
                                      wxSize(180, -1)),
                     0, wxLEFT | wxALIGN_CENTER_VERTICAL, kMargin);
            wxArrayString entries;
            for (const auto& text : plan.choices) entries.Add(to_wx(text));
            auto* choice = new wxChoice(param_scroll_, wxID_ANY, wxDefaultPosition, wxDefaultSize, entries);
            choice->SetSelection(plan.selected);
            set_name(choice, to_wx(plan.accessible_name));
            // Copied for the handler, because plan refers to a temporary that is gone once this
            // call has returned.
            const auto values = plan.choices;
            choice->Bind(wxEVT_CHOICE, [this, index, key, values, position](wxCommandEvent& event) {
                const int at = event.GetSelection();
                mark_set_here(position);
                // An event without a valid selection sets nothing. The chain receives the text of
                // the choice, not its index.
                if (at >= 0 && at < static_cast<int>(values.size()))
                    chain_.set_plugin_parameter(index, key, values[static_cast<std::size_t>(at)]);
            });
            row->Add(choice, 1, wxALL, 3);
            param_inner_->Add(row, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 3);
            return;
        }
        case PluginParamPlan::Kind::Slider: {
            auto* row = new wxBoxSizer(wxVERTICAL);
            // The slider works in whole steps from 0 to PLUGIN_SLIDER_STEPS, and the plan converts
            // a step to display text and to the parameter value. Both lambdas hold their own copy
            // of the plan, since they run long after this call.
            make_effect_slider(
                param_scroll_, row, to_wx(plan.display_name), to_wx(plan.accessible_name), plan.position, 0,
                PLUGIN_SLIDER_STEPS, [plan](int v) { return format_plugin_value(plan, v); },
                [this, index, key, plan, position](int v) {
                    mark_set_here(position);
                    chain_.set_plugin_parameter(index, key, plugin_slider_value(plan, v));
                });
            param_inner_->Add(row, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 3);
            return;
        }
    }
}

}  // namespace zentavo::gui
