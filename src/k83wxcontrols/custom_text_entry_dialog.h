// A modal one-line text-entry dialog whose OK and Cancel buttons carry labels chosen by the
// caller. The buttons have the standard ids, so they end a modal run with wxID_OK or wxID_CANCEL.
// Threads: GUI thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace k83wxcontrols {

class CustomTextEntryDialog : public wxDialog {
public:
    /// A dialog titled caption: the message, the field holding default_value (with keyboard
    /// focus), and right-aligned OK (the default button) and Cancel buttons.
    CustomTextEntryDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                          const wxString& default_value = wxString(), const wxString& ok_label = "&OK",
                          const wxString& cancel_label = "&Cancel");

    /// The field's text.
    wxString GetValue() const;

    wxTextCtrl* text_ctrl = nullptr;
};

}  // namespace k83wxcontrols
