/*
 * Asks for a delay and an action, and offers to stop a timer that is already running.
 * sleep_timer_dialog_start turns the constructor's arguments into the starting state, from which
 * _create_ui decides which controls exist at all. OK and "Cancel Timer" end the dialog through
 * end_with, while plain Cancel is left to wxDialog. The result is not stored: GetTimerConfig reads
 * the live controls, so the caller has to ask before destroying the dialog.
 */
#include "gui/dialogs/sleep_timer_dialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"

namespace zentavo::gui {

using namespace sleep_timer;

namespace {

wxString tr_wx(const char* message) { return to_wx(utils::tr(message)); }

}  // namespace

SleepTimerDialog::SleepTimerDialog(wxWindow* parent, const std::optional<SleepTimerConfig>& current_config,
                                   std::optional<double> remaining_seconds)
    : wxDialog(parent, wxID_ANY, tr_wx("Sleep Timer"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    for (const auto& action : SLEEP_TIMER_ACTIONS) _action_values.emplace_back(action.value);
    _create_ui(current_config, remaining_seconds);
    // _create_ui ends with Fit(), so this size already holds all the controls and serves as the
    // lower limit for the resizable border.
    SetMinSize(GetSize());
    CentreOnParent();
    k83wxcontrols::label_groups_by_own_titles(this);
}

void SleepTimerDialog::_create_ui(const std::optional<SleepTimerConfig>& current_config,
                                  std::optional<double> remaining_seconds) {
    const SleepTimerDialogStart start = sleep_timer_dialog_start(current_config, remaining_seconds);
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);

    // Without a status line status_text stays null, so code that uses it has to check first.
    if (start.status_line) {
        status_text = new wxStaticText(panel, wxID_ANY, to_wx(*start.status_line));
        // A line of information, not the label of the row below it.
        k83wxcontrols::detach_label(status_text);
        column->Add(status_text, 0, wxEXPAND | wxALL, 10);
    }

    const wxString minutes_label = tr_wx("Time until action (minutes)");
    auto* minutes_row = new wxBoxSizer(wxHORIZONTAL);
    minutes_row->Add(new wxStaticText(panel, wxID_ANY, minutes_label + ":"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    minutes_spin = new wxSpinCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                  SLEEP_TIMER_MIN_MINUTES, SLEEP_TIMER_MAX_MINUTES, start.minutes);
    k83wxcontrols::set_accessible_name(minutes_spin, minutes_label);
    minutes_row->Add(minutes_spin, 1, wxEXPAND);
    column->Add(minutes_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    const wxString action_label = tr_wx("Action after timer expires");
    auto* action_row = new wxBoxSizer(wxHORIZONTAL);
    action_row->Add(new wxStaticText(panel, wxID_ANY, action_label + ":"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    action_choice = new wxChoice(panel, wxID_ANY);
    // Entries are appended in the order of SLEEP_TIMER_ACTIONS, which makes an entry's position
    // its index in that table. Sorting or filtering the list would break both the starting
    // selection below and the lookup in GetTimerConfig.
    for (const auto& action : SLEEP_TIMER_ACTIONS) action_choice->Append(tr_wx(action.label));
    action_choice->SetSelection(static_cast<int>(start.action));
    k83wxcontrols::set_accessible_name(action_choice, action_label);
    action_row->Add(action_choice, 1, wxEXPAND);
    column->Add(action_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    // Built by hand: the toolkit's button sizer would reorder the buttons on GTK.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The button has no standard id, so wxDialog would not end on it; the bound handler does that.
    // When it is not offered, cancel_timer_button stays null.
    if (start.offers_cancel_timer) {
        cancel_timer_button = new wxButton(panel, wxID_ANY, tr_wx("Cancel Timer"));
        cancel_timer_button->Bind(wxEVT_BUTTON, &SleepTimerDialog::_on_cancel_timer, this);
        buttons->Add(cancel_timer_button);
    }
    // Takes up the free width, keeping OK and Cancel at the right, away from "Cancel Timer" when
    // that is shown.
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(panel, wxID_OK, tr_wx("&OK"));
    ok->SetDefault();
    ok->Bind(wxEVT_BUTTON, &SleepTimerDialog::_on_ok, this);
    buttons->Add(ok, 0, wxRIGHT, 5);
    buttons->Add(new wxButton(panel, wxID_CANCEL, tr_wx("&Cancel")));
    column->Add(buttons, 0, wxEXPAND | wxALL, 10);

    panel->SetSizer(column);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);
    Fit();
}

SleepTimerConfig SleepTimerDialog::GetTimerConfig() const {
    // The selection may be wxNOT_FOUND (-1); action_at resolves that to the first action, so no
    // check is needed here.
    return SleepTimerConfig(minutes_spin->GetValue(), action_at(action_choice->GetSelection()));
}

// EndModal is only valid while a modal loop runs. Shown modelessly, the dialog records the code
// and hides, so GetReturnCode answers the same either way.
void SleepTimerDialog::end_with(int code) {
    if (IsModal()) {
        EndModal(code);
    } else {
        SetReturnCode(code);
        Hide();
    }
}

void SleepTimerDialog::_on_ok(wxCommandEvent&) { end_with(wxID_OK); }

void SleepTimerDialog::_on_cancel_timer(wxCommandEvent&) {
    // Both cancelling paths return wxID_CANCEL, so this flag is all that tells them apart. It is
    // set before the dialog ends, so it is in place when ShowModal returns.
    _timer_cancelled = true;
    end_with(wxID_CANCEL);
}

}  // namespace zentavo::gui
