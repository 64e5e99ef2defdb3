/*
 * Builds one labelled slider row and wires it so that moving the slider updates the text beside it
 * and then reports the position to the caller. One format function supplies both the visible text
 * and the value given to a screen reader. On Windows builds with wxWidgets accessibility, two
 * wxAccessible subclasses carry this out; elsewhere the k83wxcontrols helpers do. The controls
 * belong to the parent window, so the returned pointers are only references to them.
 */
#include "gui/dialogs/effect_slider.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#if defined(__WXMSW__) && wxUSE_ACCESSIBILITY
#include <wx/access.h>
#endif

#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"

namespace zentavo::gui {

namespace {

constexpr int kMargin = 5;

#if defined(__WXMSW__) && wxUSE_ACCESSIBILITY
// A slider reads its position as its value label does ("+3 dB", not a percentage of the range).
class FormattedSliderAccessible : public wxAccessible {
public:
    FormattedSliderAccessible(wxSlider* slider, std::function<std::string(int)> format, wxString name)
        : wxAccessible(slider), slider_(slider), format_(std::move(format)), name_(std::move(name)) {}
    wxAccStatus GetName(int, wxString* name) override {
        *name = name_;
        return wxACC_OK;
    }
    wxAccStatus GetValue(int, wxString* value) override {
        *value = to_wx(format_(slider_->GetValue()));
        return wxACC_OK;
    }

private:
    // Not owned: the slider owns this accessible object once SetAccessible has been called, so the
    // pointer stays valid for as long as the object is used.
    wxSlider* slider_;
    std::function<std::string(int)> format_;
    wxString name_;
};

// Keeps a purely visual value label out of the dialog's description.
class ValueDisplayAccessible : public wxAccessible {
public:
    using wxAccessible::wxAccessible;
    wxAccStatus GetRole(int, wxAccRole* role) override {
        *role = wxROLE_SYSTEM_WHITESPACE;
        return wxACC_OK;
    }
};
#endif

}  // namespace

EffectSliderRow make_effect_slider(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                   const wxString& accessible_name, int value, int min, int max,
                                   std::function<std::string(int)> format, std::function<void(int)> on_move) {
    // Must come before the first use of format: calling an empty std::function throws
    // std::bad_function_call. The default turns position 7 into "7".
    if (!format) format = [](int v) { return std::to_string(v); };
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label + ":", wxDefaultPosition, wxSize(120, -1)), 0,
             wxLEFT | wxALIGN_CENTER_VERTICAL, kMargin);
    // The clamp needs min <= max. With a range of 0 to 10 and a value of 15 the slider starts at
    // 10, while the first text below is still made from 15.
    auto* slider = new wxSlider(parent, wxID_ANY, std::clamp(value, min, max), min, max, wxDefaultPosition,
                                wxDefaultSize, wxSL_HORIZONTAL);
    slider->SetName(accessible_name);
    row->Add(slider, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, kMargin);
    const wxString text = to_wx(format(value));
    // The fixed width without autoresize keeps the row from shifting when the text grows or
    // shrinks as the slider moves.
    auto* value_label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(70, -1),
                                         wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    row->Add(value_label, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, kMargin);
    sizer->Add(row, 0, wxEXPAND);

#if defined(__WXMSW__) && wxUSE_ACCESSIBILITY
    slider->SetAccessible(new FormattedSliderAccessible(slider, format, accessible_name));
    value_label->SetAccessible(new ValueDisplayAccessible(value_label));
#else
    // The screen reader reads the slider's value as the value label shows it, at every step
    // ("+3.0 dB", not "53"), and the value label never names the control after it.
    k83wxcontrols::set_accessible_name(slider, accessible_name);
    // Positions arrive as doubles and are rounded, not truncated: 52.6 is read as 53.
    k83wxcontrols::set_accessible_value_text(
        slider, [format](double v) { return to_wx(format(static_cast<int>(std::lround(v)))); });
    k83wxcontrols::detach_label(value_label);
#endif

    // Captures copies of both functions, because the handler outlives this call. The text is
    // updated first, so on_move already finds the new label; an empty on_move is allowed.
    slider->Bind(wxEVT_SLIDER, [slider, value_label, format, on_move](wxCommandEvent&) {
        const int v = slider->GetValue();
        const wxString shown = to_wx(format(v));
        value_label->SetLabel(shown);
        if (on_move) on_move(v);
    });
    return EffectSliderRow{slider, value_label};
}

}  // namespace zentavo::gui
