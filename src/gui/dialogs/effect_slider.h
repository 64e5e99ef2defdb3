// The slider row both pages of the effects dialog use: a label, a slider and the value it stands
// for as text. A screen reader reads the slider by its name and hears that text as its value.
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>

#include <wx/string.h>

class wxSizer;
class wxSlider;
class wxStaticText;
class wxWindow;

namespace zentavo::gui {

struct EffectSliderRow {
    wxSlider* slider = nullptr;
    wxStaticText* value_label = nullptr;
};

/// Appends a row to `sizer`: "{label}:" (120 pixels), a slider over min..max at `value` named
/// `accessible_name`, and `format(value)` (70 pixels). Every position change shows format(v) and
/// then calls on_move(v). A value outside the range is shown at the nearest end, its text as is.
EffectSliderRow make_effect_slider(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                   const wxString& accessible_name, int value, int min, int max,
                                   std::function<std::string(int)> format, std::function<void(int)> on_move);

}  // namespace zentavo::gui
