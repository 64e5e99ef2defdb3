// A labelled entry for a decimal value with one decimal place, made for screen-reader users:
// an ordinary text field, named after its label, holds the value as text and is where it is read
// and changed; Up and Down in the field step the value. A spin button beside it serves the mouse
// and never takes keyboard focus.
// Threads: GUI thread only.
#pragma once

#include "k83wxcontrols/model/spin_value_model.h"

#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace k83wxcontrols {

class AccessibleSpinCtrl : public wxBoxSizer {
public:
    /// Creates the label, the field (showing initial_val with one decimal) and the spin button as
    /// children of parent, which destroys them. label_text is also the field's accessible name.
    AccessibleSpinCtrl(wxWindow* parent, const wxString& label_text, double initial_val, double min_val,
                       double max_val, double inc);
    /// Leaves the widgets to the parent; only the control's own handlers are taken off them.
    ~AccessibleSpinCtrl() override;

    /// The field's text read as a decimal number (blanks around it ignored, the same in every
    /// locale), limited to min_val … max_val. Text that is not a number stands for 2.0, limited
    /// to the range likewise.
    double GetValue() const;

    /// Subscribes a handler to every change of the value: the field's text changes and the spin
    /// button's moves. The event type is not looked at; the rest is handed to both subscriptions
    /// as to wxEvtHandler::Bind, so the handler takes a wxCommandEvent& (it gets either the
    /// field's wxEVT_TEXT or the spin button's wxEVT_SPIN). The control updates itself before a
    /// subscribed handler runs: GetValue inside the handler answers the new value, also for a
    /// spin-button click.
    template <typename EventTag, typename... Args>
    void Bind(const EventTag&, const Args&... args) {
        text_ctrl->Bind(wxEVT_TEXT, args...);
        spin_btn->Bind(wxEVT_SPIN, args...);
        run_own_handlers_first();
    }

    const double min_val;
    const double max_val;
    const double inc;

    wxStaticText* label = nullptr;
    wxTextCtrl* text_ctrl = nullptr;  // the value as text; the source of truth
    wxSpinButton* spin_btn = nullptr;

private:
    void on_key_down(wxKeyEvent& event);
    void on_text(wxCommandEvent& event);
    void on_spin(wxSpinEvent& event);
    void step(int direction);
    // The toolkit calls the handler bound last first: rebinding the control's own handlers after
    // each subscription keeps them ahead of every subscriber.
    void run_own_handlers_first();

    SpinValueModel model_;
    // The widgets as long as they live: a layout may drop this sizer before the parent
    // destroys them, and their events must then not reach a destroyed control.
    wxWeakRef<wxTextCtrl> text_alive_;
    wxWeakRef<wxSpinButton> spin_alive_;
};

}  // namespace k83wxcontrols
