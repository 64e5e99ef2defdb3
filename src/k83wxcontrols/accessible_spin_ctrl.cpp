/*
 * Keeps a text field and a spin button showing one value, with SpinValueModel doing the parsing,
 * stepping and limiting. An edit flows from the field through on_text to the button's position, a
 * click flows through on_spin back into the field's text, and Up and Down go through step, which
 * rewrites both. on_text and on_spin skip their events, so subscribed handlers run after them and
 * read the updated value.
 */
#include "k83wxcontrols/accessible_spin_ctrl.h"

#include "k83wxcontrols/accessibility.h"

#include <string>

namespace k83wxcontrols {

namespace {

std::string utf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString one_decimal(double value) { return wxString::FromUTF8(format_one_decimal(value)); }

}  // namespace

AccessibleSpinCtrl::AccessibleSpinCtrl(wxWindow* parent, const wxString& label_text, double initial_val,
                                       double min_val, double max_val, double inc)
    : wxBoxSizer(wxHORIZONTAL), min_val(min_val), max_val(max_val), inc(inc), model_(min_val, max_val, inc) {
    label = new wxStaticText(parent, wxID_ANY, label_text);
    text_ctrl = new wxTextCtrl(parent, wxID_ANY, one_decimal(initial_val));
    spin_btn = new wxSpinButton(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
    // The button counts whole steps, not values: with min 0.5, max 10 and inc 0.5 its range is 1
    // to 20, and 2.5 stands at position 5.
    spin_btn->SetRange(model_.min_position(), model_.max_position());
    spin_btn->SetValue(model_.position_of(initial_val));
    spin_btn->SetCanFocus(false);

    Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Add(text_ctrl, 1, wxALL, 5);
    Add(spin_btn, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    set_accessible_name(text_ctrl, label_text);

    text_alive_ = text_ctrl;
    spin_alive_ = spin_btn;
    text_ctrl->Bind(wxEVT_KEY_DOWN, &AccessibleSpinCtrl::on_key_down, this);
    text_ctrl->Bind(wxEVT_TEXT, &AccessibleSpinCtrl::on_text, this);
    spin_btn->Bind(wxEVT_SPIN, &AccessibleSpinCtrl::on_spin, this);
}

AccessibleSpinCtrl::~AccessibleSpinCtrl() {
    // The weak reference turns null once the toolkit has destroyed the widget, so handlers are
    // taken only off a field that still exists.
    if (wxTextCtrl* text = text_alive_.get()) {
        text->Unbind(wxEVT_KEY_DOWN, &AccessibleSpinCtrl::on_key_down, this);
        text->Unbind(wxEVT_TEXT, &AccessibleSpinCtrl::on_text, this);
    }
    if (wxSpinButton* button = spin_alive_.get()) {
        button->Unbind(wxEVT_SPIN, &AccessibleSpinCtrl::on_spin, this);
    }
}

double AccessibleSpinCtrl::GetValue() const { return model_.value_of(utf8(text_ctrl->GetValue())); }

void AccessibleSpinCtrl::run_own_handlers_first() {
    // Unbind followed by Bind moves a handler to the front of the widget's list. on_key_down can
    // stay put, as Bind subscribes nobody to key events.
    text_ctrl->Unbind(wxEVT_TEXT, &AccessibleSpinCtrl::on_text, this);
    text_ctrl->Bind(wxEVT_TEXT, &AccessibleSpinCtrl::on_text, this);
    spin_btn->Unbind(wxEVT_SPIN, &AccessibleSpinCtrl::on_spin, this);
    spin_btn->Bind(wxEVT_SPIN, &AccessibleSpinCtrl::on_spin, this);
}

void AccessibleSpinCtrl::on_key_down(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_UP:
        case WXK_NUMPAD_UP:
            step(+1);
            return;  // consumed: the caret stays where it is
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            step(-1);
            return;
        default:
            event.Skip();
    }
}

void AccessibleSpinCtrl::step(int direction) {
    const std::string text = utf8(text_ctrl->GetValue());
    // From "2.5" with inc 0.5, a step up writes "3.0" and puts the button at 6. Text that is no
    // number leaves both alone, yet the notice below still goes out.
    if (const auto stepped = model_.step(text, direction)) {
        text_ctrl->SetValue(wxString::FromUTF8(*stepped));  // raises the field's own text notice
        if (const auto value = parse_decimal(*stepped)) {
            spin_btn->SetValue(model_.position_of(*value));
        }
    }
    wxCommandEvent changed(wxEVT_TEXT, text_ctrl->GetId());
    changed.SetEventObject(text_ctrl);
    changed.SetString(text_ctrl->GetValue());
    text_ctrl->GetEventHandler()->ProcessEvent(changed);
}

void AccessibleSpinCtrl::on_text(wxCommandEvent& event) {
    // Half-typed text such as "-" is no number, so the button keeps its last position.
    if (const auto value = parse_decimal(utf8(text_ctrl->GetValue()))) {
        spin_btn->SetValue(model_.position_of(*value));
    }
    event.Skip();
}

void AccessibleSpinCtrl::on_spin(wxSpinEvent& event) {
    // ChangeValue raises no wxEVT_TEXT, unlike SetValue, so a click reaches subscribers only as
    // the spin event.
    text_ctrl->ChangeValue(one_decimal(model_.value_at(event.GetPosition())));
    event.Skip();
}

}  // namespace k83wxcontrols
