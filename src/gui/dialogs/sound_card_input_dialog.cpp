/*
 * Lists the input devices and lets the user choose one with OK or a double click. The device list
 * is queried once, and a row's position in the list box is its index in _devices, which every
 * lookup relies on. With no devices the list still shows a placeholder row, so the handlers test
 * _devices and not the number of rows.
 */
#include "gui/dialogs/sound_card_input_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/core/input_device_rows.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

wxString tr_wx(const char* message) { return to_wx(utils::tr(message)); }

// EndModal needs a running modal loop; otherwise the code is stored and the dialog only hidden.
void end_dialog(wxDialog& dialog, int code) {
    if (dialog.IsModal()) {
        dialog.EndModal(code);
    } else {
        dialog.SetReturnCode(code);
        dialog.Hide();
    }
}

}  // namespace

SoundCardInputDialog::SoundCardInputDialog(wxWindow* parent, InputDeviceLister* backend)
    : wxDialog(parent, wxID_ANY, tr_wx("Select Sound Card Input"), wxDefaultPosition, wxSize(400, 320),
               wxDEFAULT_DIALOG_STYLE) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, tr_wx("Available input devices:")), 0, wxALL, 10);
    _listbox = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    k83wxcontrols::set_accessible_name(_listbox, tr_wx("Input device list"));
    column->Add(_listbox, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    // Needs _listbox to exist, and has to run before _devices is tested below to choose the
    // starting state.
    _populate_devices(backend);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_button = new wxButton(this, wxID_OK, tr_wx("&OK"));
    ok_button->SetDefault();
    buttons->Add(ok_button, 0, wxRIGHT, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, tr_wx("&Cancel")));
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(column);

    SetSize(400, 320);
    CentreOnParent();

    _listbox->Bind(wxEVT_LISTBOX_DCLICK, &SoundCardInputDialog::_on_double_click, this);
    ok_button->Bind(wxEVT_BUTTON, &SoundCardInputDialog::_on_ok, this);

    if (!_devices.empty()) {
        // Preselecting the first row lets Enter accept it straight away through the default
        // button.
        _listbox->SetSelection(0);
        _listbox->SetFocus();
    } else {
        // Only Cancel ends the dialog: the placeholder row stands for no device and is never
        // selected, also when the list takes the focus (GTK selects the cursor row then).
        ok_button->Disable();
        FindWindow(wxID_CANCEL)->SetFocus();
        _listbox->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
            // Deferred until the current event is done, so that the toolkit's own selection cannot
            // come after the reset. SetSelection sends no wxEVT_LISTBOX, so this does not trigger
            // itself.
            CallAfter([this] { _listbox->SetSelection(wxNOT_FOUND); });
        });
    }
}

// Rows must be appended in the order of _devices, unsorted: row 2 has to stand for _devices[2].
void SoundCardInputDialog::_populate_devices(InputDeviceLister* backend) {
    _devices = query_input_devices(backend);
    for (const auto& row : input_device_rows(_devices)) _listbox->Append(to_wx(row));
}

std::optional<InputDevice> SoundCardInputDialog::GetSelectedDevice() const {
    // The live selection wins over the stored device. A double click depends on this, as its
    // handler ends the dialog without setting _selected_device.
    if (auto device = device_at_row(_devices, _listbox->GetSelection())) return device;
    return _selected_device;
}

void SoundCardInputDialog::_on_double_click(wxCommandEvent&) {
    // Also ignores a double click on the placeholder row, for which _devices is empty.
    if (_devices.empty() || _listbox->GetSelection() == wxNOT_FOUND) return;
    end_dialog(*this, wxID_OK);
}

void SoundCardInputDialog::_on_ok(wxCommandEvent&) {
    // A disabled OK can still be reached through the default-button path: never end without a device.
    if (_devices.empty()) return;
    if (auto device = device_at_row(_devices, _listbox->GetSelection())) _selected_device = device;
    end_dialog(*this, wxID_OK);
}

}  // namespace zentavo::gui
