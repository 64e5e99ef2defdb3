/*
 * Shows the project's automation values in controls and turns the controls back into values when
 * the caller asks. The constructor keeps the given values, builds the controls from them and at
 * once reads the controls back as the starting state. get_values() hands those two and a fresh
 * reading to values_from_controls, which can so tell an edited control from an untouched one. No
 * handler stores anything in between, so the controls themselves hold the edits until the dialog
 * is destroyed.
 */
#include "gui/dialogs/project_properties_dialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/accessible_spin_ctrl.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace r = automation_ranges;

namespace {

wxString tr_wx(const char* message) { return to_wx(utils::tr(message)); }

}  // namespace

ProjectPropertiesDialog::ProjectPropertiesDialog(wxWindow* parent, const ProjectAutomationValues& values,
                                                 const ThemeManager* theme)
    : wxDialog(parent, wxID_ANY, tr_wx("Project Properties"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      theme_manager(theme),
      original_(values) {
    // Comes first: the steps below read, measure, label or colour the controls that this call
    // creates.
    _create_ui();
    // Read back from the controls instead of taken from initial_controls: if a control limits or
    // rounds the value it is given, start_ holds the same altered value, and get_values() does not
    // mistake the difference for an edit.
    start_ = read_controls();
    Fit();
    // The border is resizable, so the fitted size becomes the lower limit. Taken before Fit(), it
    // would record the size the dialog had before its contents were measured.
    SetMinSize(GetSize());
    CentreOnParent();
    k83wxcontrols::label_groups_by_own_titles(this);
    // Runs last so that the whole control tree exists when it is coloured; without a theme manager
    // the dialog keeps the toolkit's own colours.
    if (theme_manager) theme_manager->apply_theme(this);
}

// `label` comes without its colon, which is added for the visible text only; the spin's accessible
// name is the bare text. Inside a group, `parent` has to be the static box that belongs to
// `sizer`, as the toolkit expects a box's contents to be its children.
wxSpinCtrl* ProjectPropertiesDialog::_add_spin_setting(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                                       int value, int minimum, int maximum) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label + ":"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    auto* spin = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                minimum, maximum, value);
    k83wxcontrols::set_accessible_name(spin, label);
    row->Add(spin, 1, wxEXPAND);
    sizer->Add(row, 0, wxEXPAND | wxALL, 5);
    return spin;
}

void ProjectPropertiesDialog::_create_ui() {
    // The stored values in the form the controls take; original_ itself stays untouched for
    // get_values().
    const AutomationControls shown = initial_controls(original_);
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* settings = new wxBoxSizer(wxVERTICAL);

    auto* crossfade_group = new wxStaticBoxSizer(wxVERTICAL, panel, tr_wx("Crossfade"));
    wxWindow* crossfade_box = crossfade_group->GetStaticBox();
    interval_spin = _add_spin_setting(crossfade_box, crossfade_group, tr_wx("Switch Interval (seconds)"),
                                      shown.auto_switch_interval, r::interval_min, r::interval_max);
    crossfade_check = new wxCheckBox(crossfade_box, wxID_ANY, tr_wx("Enable Crossfade"));
    crossfade_check->SetValue(shown.crossfade_enabled);
    crossfade_group->Add(crossfade_check, 0, wxALL, 5);
    // Brings its own label, so the colon is added here, whereas _add_spin_setting adds it for the
    // plain spins.
    crossfade_ctrl = new k83wxcontrols::AccessibleSpinCtrl(crossfade_box, tr_wx("Crossfade Duration (seconds)") + ":",
                                                           shown.crossfade_duration, r::duration_min,
                                                           r::duration_max, r::duration_step);
    crossfade_group->Add(crossfade_ctrl, 0, wxEXPAND | wxALL, 5);
    settings->Add(crossfade_group, 0, wxEXPAND | wxBOTTOM, 10);

    auto* level_group = new wxStaticBoxSizer(wxVERTICAL, panel, tr_wx("Level-Based Switching"));
    wxWindow* level_box = level_group->GetStaticBox();
    level_switch_check = new wxCheckBox(level_box, wxID_ANY, tr_wx("Enable level-based switching"));
    level_switch_check->SetValue(shown.level_switch_enabled);
    level_group->Add(level_switch_check, 0, wxALL, 5);
    threshold_spin = _add_spin_setting(level_box, level_group, tr_wx("Threshold (dB)"), shown.level_threshold_db,
                                       r::threshold_min, r::threshold_max);
    hysteresis_spin = _add_spin_setting(level_box, level_group, tr_wx("Hysteresis (dB)"), shown.level_hysteresis_db,
                                        r::hysteresis_min, r::hysteresis_max);
    hold_time_spin = _add_spin_setting(level_box, level_group, tr_wx("Hold Time (seconds)"), shown.level_hold_time,
                                       r::hold_time_min, r::hold_time_max);
    settings->Add(level_group, 0, wxEXPAND);
    // Proportion 1 gives extra height to the settings, so the button row keeps its height at the
    // bottom when the dialog grows.
    column->Add(settings, 1, wxEXPAND | wxALL, 10);

    // Built by hand: the toolkit's button sizer would reorder the buttons on GTK.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    // Neither button has a handler here: wxDialog itself ends the modal loop for the ids wxID_OK
    // and wxID_CANCEL, so changing an id would leave its button without effect.
    auto* ok = new wxButton(panel, wxID_OK, tr_wx("&OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxRIGHT, 5);
    buttons->Add(new wxButton(panel, wxID_CANCEL, tr_wx("&Cancel")));
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    panel->SetSizer(column);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);
}

// Needs the controls of _create_ui(), as it follows their pointers unchecked. The constructor and
// get_values() both read through it, which keeps the two readings comparable field by field.
AutomationControls ProjectPropertiesDialog::read_controls() const {
    AutomationControls controls;
    controls.auto_switch_interval = interval_spin->GetValue();
    controls.crossfade_enabled = crossfade_check->GetValue();
    controls.crossfade_duration = crossfade_ctrl->GetValue();
    controls.level_switch_enabled = level_switch_check->GetValue();
    controls.level_threshold_db = threshold_spin->GetValue();
    controls.level_hysteresis_db = hysteresis_spin->GetValue();
    controls.level_hold_time = hold_time_spin->GetValue();
    return controls;
}

ProjectAutomationValues ProjectPropertiesDialog::get_values() const {
    // The starting state is compared with the present one, not with original_: a value that a
    // whole-number spin cannot show exactly would otherwise look edited and lose its exact form.
    return values_from_controls(original_, start_, read_controls());
}

}  // namespace zentavo::gui
