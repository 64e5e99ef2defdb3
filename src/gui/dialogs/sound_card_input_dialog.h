// The modal "Select Sound Card Input" dialog: the input-capable sound devices, one row each,
// queried once when the dialog is built. After OK the caller asks GetSelectedDevice for the
// device, which comes back exactly as the device layer listed it.
// Threads: GUI thread only.
#pragma once

#include <optional>
#include <vector>

#include <wx/dialog.h>
#include <wx/listbox.h>

#include "gui/core/input_device_rows.h"

class wxButton;

namespace zentavo::gui {

class SoundCardInputDialog : public wxDialog {
public:
    /// Builds the dialog and fills the list from `backend` (null: the sound-card source's
    /// process-wide device layer, PortAudio), which is only borrowed for the query.
    explicit SoundCardInputDialog(wxWindow* parent, InputDeviceLister* backend = nullptr);

    /// The device of the selected row when a device row is selected; otherwise the device
    /// stored by OK; otherwise none.
    std::optional<InputDevice> GetSelectedDevice() const;

    wxListBox* _listbox = nullptr;
    wxButton* ok_button = nullptr;

private:
    void _populate_devices(InputDeviceLister* backend);
    void _on_double_click(wxCommandEvent& event);
    void _on_ok(wxCommandEvent& event);

    std::vector<InputDevice> _devices;
    std::optional<InputDevice> _selected_device;
};

}  // namespace zentavo::gui
