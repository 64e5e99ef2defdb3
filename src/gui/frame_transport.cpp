/*
 * Seeks the selected deck from its position slider, from step commands and from a typed time, and
 * keeps the slider, time labels and level meter in step with it. The seeking paths look up the
 * selected deck afresh, give up when it cannot seek, and redraw through _update_position_display.
 * The dragging flag is shared by the mouse handlers, the slider handler and the periodic refresh:
 * while it is set, the latter two do nothing. bind_controls has to run after the deck list panel
 * has created its slider. A separate command cycles the keyboard focus between window areas.
 */
#include "gui/frame_transport.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "gui/core/decode_tasks.h"
#include "gui/core/frame_controller.h"
#include "gui/core/mixer_controls.h"
#include "gui/core/transport_rules.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/level_meter_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "utils/i18n.h"
#include "utils/text_formats.h"

namespace zentavo::gui {

namespace {

// Seconds handed to seek_relative; the backward commands pass them negated, so a large step back
// is -30.0.
constexpr double SEEK_STEP_SECONDS = 5.0;
constexpr double SEEK_LARGE_STEP_SECONDS = 30.0;

/// Writes a value text only when it changed (each write is an event for a screen reader).
void set_value_text(wxStaticText* text, const std::string& value) {
    // A missing label is tolerated, so callers need no check of their own.
    if (!text) return;
    const wxString label = to_wx(value);
    // GetLabelText and SetLabelText both treat an ampersand as plain text, so the comparison is
    // between what is shown and what would be shown.
    if (text->GetLabelText() != label) text->SetLabelText(label);
}

/// True when `window` is `ancestor` or lies inside it.
bool is_within(const wxWindow* window, const wxWindow* ancestor) {
    // Climbs the parent chain until it matches or runs out; a null window or a null ancestor gives
    // false.
    for (; window && ancestor; window = window->GetParent())
        if (window == ancestor) return true;
    return false;
}

}  // namespace

// Without the panel or its slider this returns before the decode callback is set too, so neither
// part is connected. A second call would bind the slider handlers again and seek twice per change.
void FrameTransport::bind_controls() {
    DeckListPanel* panel = ports_.panels.deck_list_panel();
    if (!panel || !panel->active_position_slider) return;
    wxSlider* slider = panel->active_position_slider;
    slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent& event) { _on_active_position_change(event); });
    slider->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) { _on_position_slider_down(event); });
    slider->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) { _on_position_slider_up(event); });
    // A deck becomes seekable when its background decode publishes: the slider and the times
    // follow at once, also for a deck that is not playing (the refresh moves only playing ones).
    const UiDispatcher::Handle ui = ports_.ui;
    // The callback only posts; the controller and the controls are touched when the dispatcher
    // runs the posted function.
    ports_.decode_tasks.set_on_finished([this, ui](int deck_id, std::int64_t generation, bool published) {
        ui.post([this, deck_id, generation, published] {
            // A start that waited for this decode goes ahead (or says why it cannot).
            ports_.controller.handle_decode_finished(deck_id, generation, published);
            // The controller has to hear of a failed decode as well, but only a published one
            // changes what can be displayed.
            if (!published) return;
            // The selection is read when the post runs, not when the decode began. If deck 3
            // finishes while deck 5 is selected, the controller is told and the display stays with
            // deck 5.
            const auto deck = selected();
            if (deck && deck.deck_id() == deck_id) _update_position_display(deck);
        });
    });
}

DeckControls FrameTransport::selected() const {
    return ports_.selection.selected_deck();
}

// --- position slider -------------------------------------------------------------------------------

void FrameTransport::_on_active_position_change(wxCommandEvent&) {
    // While the thumb is dragged it follows the mouse; the release seeks once.
    if (_slider_dragging) return;
    const auto deck = selected();
    if (!deck || !deck.can_seek() || !ports_.panels.deck_list_panel()) return;
    // The slider value is turned into seconds relative to the duration, so an unknown or zero
    // length ends the seek here.
    const double duration = ports_.mixer.deck_duration_seconds(deck);
    if (duration <= 0.0) return;
    deck.seek(slider_to_seconds(ports_.panels.deck_list_panel()->active_position_slider->GetValue(), duration));
    _update_position_display(deck);
}

void FrameTransport::_on_position_slider_down(wxMouseEvent& event) {
    // Set before the slider handles the press, so the change events of the drag find it. Skip lets
    // the native control go on to process the click.
    _slider_dragging = true;
    event.Skip();
}

void FrameTransport::_on_position_slider_up(wxMouseEvent& event) {
    // Must be cleared before the call below, which would otherwise return at once and the drag
    // would never seek. The event is an empty one because the handler ignores it and reads the
    // slider itself.
    _slider_dragging = false;
    wxCommandEvent seek;
    _on_active_position_change(seek);
    event.Skip();
}

void FrameTransport::_update_position_display(const DeckControls& deck) {
    if (!ports_.panels.deck_list_panel()) return;
    DeckListPanel& panel = *ports_.panels.deck_list_panel();
    const bool seekable = deck.can_seek();
    // A deck that cannot seek is shown with duration 0.0, and position_view decides from that what
    // the controls display.
    const double duration = seekable ? ports_.mixer.deck_duration_seconds(deck) : 0.0;
    const PositionView view = position_view(seekable, deck.position_seconds(), duration);
    wxSlider* slider = panel.active_position_slider;
    // The slider is written only when its value differs, which spares needless updates during the
    // periodic refresh.
    if (view.set_slider && slider->GetValue() != view.slider_value) slider->SetValue(view.slider_value);
    k83wxcontrols::set_enabled_keeping_focus(slider, view.enabled, panel.active_menu_btn);
    set_value_text(panel.active_position_label, view.position_label);
    set_value_text(panel.active_duration_label, view.duration_label);
}

// --- refresh and level meter ----------------------------------------------------------------------

void FrameTransport::_refresh_transport() {
    // A refresh during a drag would pull the thumb back to the playback position; the level meter
    // pauses with it.
    if (_slider_dragging) return;
    const auto deck = selected();
    if (!deck) return;
    if (deck.is_playing() && deck.can_seek()) _update_position_display(deck);
    // Updated for a stopped deck too, so that the meter does not keep its last playing level.
    _update_level_meter(deck);
}

void FrameTransport::_update_level_meter(const DeckControls& deck) {
    if (!ports_.panels.deck_list_panel() || !ports_.panels.deck_list_panel()->active_level_bar) return;
    const LevelReading reading = level_reading(deck.is_playing(), deck.level_db());
    set_value_text(ports_.panels.deck_list_panel()->active_level_db_label, reading.label);
    ports_.panels.deck_list_panel()->active_level_bar->set_value(reading.value);
}

// --- relative seeking ------------------------------------------------------------------------------

void FrameTransport::_seek_selected_deck_by(double seconds) {
    const auto deck = selected();
    if (!deck || !deck.can_seek()) return;
    deck.seek_relative(seconds);
    _update_position_display(deck);
    // The position is read back after the seek, so the message tells where the deck ended up, even
    // for a step reaching past the start or end.
    announce(ports_.status, ports_.speech,
             position_message(deck.name(), deck.position_seconds(), ports_.mixer.deck_duration_seconds(deck)));
}

void FrameTransport::_on_seek_forward(wxCommandEvent&) { _seek_selected_deck_by(SEEK_STEP_SECONDS); }
void FrameTransport::_on_seek_backward(wxCommandEvent&) { _seek_selected_deck_by(-SEEK_STEP_SECONDS); }
void FrameTransport::_on_seek_forward_large(wxCommandEvent&) { _seek_selected_deck_by(SEEK_LARGE_STEP_SECONDS); }
void FrameTransport::_on_seek_backward_large(wxCommandEvent&) { _seek_selected_deck_by(-SEEK_LARGE_STEP_SECONDS); }

// --- jump to time ----------------------------------------------------------------------------------

void FrameTransport::_on_jump_to_time(wxCommandEvent&) {
    const wxString caption = to_wx(utils::_("Jump to time"));
    const auto deck = selected();
    if (!deck || !deck.can_seek()) {
        wxMessageBox(to_wx(utils::_("No seekable audio loaded in the selected deck.")), caption,
                     wxOK | wxICON_INFORMATION, &ports_.parent);
        return;
    }
    const double duration = ports_.mixer.deck_duration_seconds(deck);
    const std::string prompt = utils::_("Enter time (M:SS or H:MM:SS):") + "\n" + utils::_("Duration") + ": " +
                               utils::format_time(duration);
    // Stays empty on cancel, which ends the command silently; confirmed text, even if blank, goes
    // on to be parsed.
    std::optional<std::string> text;
    {
        k83wxcontrols::CustomTextEntryDialog dialog(&ports_.parent, to_wx(prompt), caption,
                                                    to_wx(utils::format_time(deck.position_seconds())));
        if (dialog.ShowModal() == wxID_OK) text = dialog.GetValue().utf8_string();
    }
    if (!text) return;
    // An empty result leaves the playback position untouched. The deck and duration are those
    // taken before the dialog opened.
    const auto target = jump_target(*text, duration);
    if (!target) {
        wxMessageBox(to_wx(utils::_("Invalid time format. Use M:SS or H:MM:SS (e.g., 1:30 or 1:05:30)")),
                     to_wx(utils::_("Error")), wxOK | wxICON_ERROR, &ports_.parent);
        return;
    }
    deck.seek(*target);
    _update_position_display(deck);
    ports_.status.set_status_text(position_message(deck.name(), *target, duration), 0);
}

// --- focus cycle -----------------------------------------------------------------------------------

wxRadioButton* FrameTransport::_get_current_mode_radio() {
    if (!ports_.panels.mixer_panel()) return nullptr;
    // Falls back to the mixer mode's radio when none is checked; the result can be null without a
    // mixer panel, so callers test it.
    for (wxRadioButton* radio : ports_.panels.mixer_panel()->mode_radios)
        if (radio && radio->GetValue()) return radio;
    return ports_.panels.mixer_panel()->mixer_mode_radio();
}

void FrameTransport::_on_jump_to_panel(wxCommandEvent&) {
    const wxWindow* focus = wxWindow::FindFocus();
    FocusArea area = FocusArea::Other;
    if (ports_.panels.mixer_panel()) {
        for (wxRadioButton* radio : ports_.panels.mixer_panel()->mode_radios)
            if (radio && focus == radio) area = FocusArea::ModeRadio;
    }
    // Ancestry is tested rather than equality because the focus may sit on a child window of the
    // list control.
    if (area == FocusArea::Other && ports_.panels.deck_list_panel() && is_within(focus, ports_.panels.deck_list_panel()->deck_listbox().GetControl()))
        area = FocusArea::DeckList;
    // When the chosen target does not exist, the focus stays where it was.
    switch (next_focus_area(area)) {
        case FocusArea::DeckList:
            if (ports_.panels.deck_list_panel()) ports_.panels.deck_list_panel()->deck_listbox().SetFocus();
            break;
        case FocusArea::DeckMenuButton:
            if (ports_.panels.deck_list_panel() && ports_.panels.deck_list_panel()->active_menu_btn) ports_.panels.deck_list_panel()->active_menu_btn->SetFocus();
            break;
        default:
            if (wxRadioButton* radio = _get_current_mode_radio()) radio->SetFocus();
            break;
    }
}

}  // namespace zentavo::gui
