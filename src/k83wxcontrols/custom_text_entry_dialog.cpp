#include "k83wxcontrols/custom_text_entry_dialog.h"

#include "k83wxcontrols/accessibility.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace k83wxcontrols {

CustomTextEntryDialog::CustomTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                             const wxString& default_value, const wxString& ok_label,
                                             const wxString& cancel_label)
    : wxDialog(parent, wxID_ANY, caption) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, message), 0, wxALL, 10);
    text_ctrl = new wxTextCtrl(this, wxID_ANY, default_value);
    column->Add(text_ctrl, 0, wxEXPAND | wxALL, 10);
    // The message above the field is no toolkit label of it; a screen reader reads it as the
    // field's name.
    set_accessible_name(text_ctrl, message);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, ok_label);
    auto* cancel = new wxButton(this, wxID_CANCEL, cancel_label);
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(cancel, 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);

    SetSizer(column);
    ok->SetDefault();
    Fit();
    Centre();
    text_ctrl->SetFocus();
    text_ctrl->SelectAll();  // typing replaces the offered text, also where focus selects nothing
}

wxString CustomTextEntryDialog::GetValue() const { return text_ctrl->GetValue(); }

}  // namespace k83wxcontrols
