// The modal "Project Properties" dialog: the seven automation values of the open project in the
// groups "Crossfade" and "Level-Based Switching". It shows the mixer's values as given when it
// is built and writes nothing; the caller takes the values with get_values() after OK.
// Threads: GUI thread only.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include "gui/core/project_properties_model.h"

namespace k83wxcontrols {
class AccessibleSpinCtrl;
}

namespace zentavo::gui {

class ThemeManager;

class ProjectPropertiesDialog : public wxDialog {
public:
    /// Builds the controls from the mixer's values and, when a theme manager is given, colours
    /// the dialog with the current theme (borrowed).
    ProjectPropertiesDialog(wxWindow* parent, const ProjectAutomationValues& values,
                            const ThemeManager* theme_manager = nullptr);

    /// The values the controls hold; a control the operator left as it was gives back the
    /// mixer's value exactly as it was read.
    ProjectAutomationValues get_values() const;

    /// Adds to `sizer` one row: the label (the text and ":") and a stretching whole-number spin
    /// with the range and starting value, named after the text. Answers the spin.
    static wxSpinCtrl* _add_spin_setting(wxWindow* parent, wxSizer* sizer, const wxString& label, int value,
                                         int minimum, int maximum);

    const ThemeManager* theme_manager;

    wxSpinCtrl* interval_spin = nullptr;
    wxCheckBox* crossfade_check = nullptr;
    k83wxcontrols::AccessibleSpinCtrl* crossfade_ctrl = nullptr;
    wxCheckBox* level_switch_check = nullptr;
    wxSpinCtrl* threshold_spin = nullptr;
    wxSpinCtrl* hysteresis_spin = nullptr;
    wxSpinCtrl* hold_time_spin = nullptr;

private:
    void _create_ui();
    AutomationControls read_controls() const;

    ProjectAutomationValues original_;  // the mixer's values as read at construction
    AutomationControls start_;          // what the controls held when the dialog was built
};

}  // namespace zentavo::gui
