/*
 * Builds the mixer-wide controls (operating mode, play and stop for all decks, livestream, master
 * volume) and connects them to the mixer. User events run handlers that change the mixer or
 * controller first and then refresh labels, status text or the deck views through the ports. In
 * the other direction, the update methods copy the mixer's state into the widgets with setters
 * that raise no events, so a refresh does not feed back as a user action. The mixer's state is the
 * reference: a failed mode change or livestream start puts the widget back.
 */
#include "gui/panels/mixer_panel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cmath>

#include "gui/core/mixer_panel_model.h"
#include "gui/core/frame_controller.h"
#include "gui/core/mixer_controls.h"
#include "gui/wx_text.h"
#include "k83wxcontrols/accessibility.h"
#include "utils/i18n.h"
#include "utils/logger.h"
#include "utils/text_formats.h"

namespace zentavo::gui {

namespace {
constexpr int BORDER = 5;
}

MixerPanel::MixerPanel(wxWindow* parent, const Ports& ports)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "mixer_panel"), ports_(ports) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(_create_mode_panel(this), 0, wxALL, BORDER);
    sizer->Add(_create_global_playback_panel(this), 0, wxALL, BORDER);
    // Only this panel has proportion 1, so it takes all the spare width while the other two keep
    // their natural size.
    sizer->Add(_create_master_volume_panel(this), 1, wxEXPAND | wxALL, BORDER);
    SetSizer(sizer);

    // Must follow the creation of the playback panel, which creates the check box this call sets
    // and enables.
    _update_livestream_control();
}

wxWindow* MixerPanel::_create_mode_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, to_wx(utils::_("Operating Mode")));
    for (std::size_t i = 0; i < MODE_CHOICES.size(); ++i) {
        const ModeChoice& choice = MODE_CHOICES[i];
        // wxRB_GROUP on the first button starts the group and the following ones join it, so
        // choosing one clears the others.
        auto* radio = new wxRadioButton(box->GetStaticBox(), wxID_ANY, to_wx(mode_radio_label(choice)),
                                        wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        // The handler captures its own copy of the mode string, so it depends neither on the loop
        // variable nor on the reference into the table.
        const std::string mode = choice.mode;
        radio->Bind(wxEVT_RADIOBUTTON, [this, mode](wxCommandEvent&) { _set_mode(mode); });
        box->Add(radio, 0, wxALL, BORDER);
        // Radios are stored at their index in MODE_CHOICES; select_mode_radio relies on this to
        // turn a mode's index into its button.
        mode_radios[i] = radio;
    }
    // Runs after the loop, when every radio exists, and overrides the default choice of the first
    // button with the mixer's current mode.
    select_mode_radio(ports_.mixer.mode());
    panel->SetSizer(box);
    return panel;
}

wxWindow* MixerPanel::_create_global_playback_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, to_wx(utils::_("Global Playback")));
    wxWindow* inside = box->GetStaticBox();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    global_play_pause_btn = new wxButton(inside, wxID_ANY, to_wx(global_play_button_label(false)));
    global_play_pause_btn->SetToolTip(to_wx(utils::_("Play/Pause all decks")));
    global_play_pause_btn->Bind(wxEVT_BUTTON, &MixerPanel::_on_global_play_pause, this);
    row->Add(global_play_pause_btn, 0, wxALL, BORDER);
    global_stop_btn = new wxButton(inside, wxID_ANY, to_wx(utils::_("Stop All")));
    global_stop_btn->SetToolTip(to_wx(utils::_("Stop all decks and reset positions")));
    global_stop_btn->Bind(wxEVT_BUTTON, &MixerPanel::_on_global_stop, this);
    row->Add(global_stop_btn, 0, wxALL, BORDER);
    box->Add(row);
    const wxString stream_label = to_wx(utils::_("Enable Livestream"));
    active_stream_cb = new wxCheckBox(inside, wxID_ANY, stream_label);
    active_stream_cb->SetValue(false);
    k83wxcontrols::set_accessible_name(active_stream_cb, stream_label);
    active_stream_cb->Bind(wxEVT_CHECKBOX, &MixerPanel::_on_active_stream_change, this);
    box->Add(active_stream_cb, 0, wxLEFT | wxRIGHT | wxBOTTOM, BORDER);
    panel->SetSizer(box);
    return panel;
}

wxWindow* MixerPanel::_create_master_volume_panel(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY);
    const wxString title = to_wx(utils::_("Master Volume"));
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, title);
    wxWindow* inside = box->GetStaticBox();
    const int percent = utils::fraction_to_percent(ports_.mixer.master_volume());

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    header->Add(new wxStaticText(inside, wxID_ANY, title), 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
    header->AddStretchSpacer();
    master_volume_value_label = new wxStaticText(inside, wxID_ANY, to_wx(percent_text(percent)));
    header->Add(master_volume_value_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, BORDER);
    box->Add(header, 0, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    master_volume_slider = new wxSlider(inside, wxID_ANY, percent, 0, 100, wxDefaultPosition, wxDefaultSize,
                                        wxSL_HORIZONTAL);
    // The value beside the slider is not its label: the slider is named after its box.
    k83wxcontrols::detach_label(master_volume_value_label);
    k83wxcontrols::set_accessible_name(master_volume_slider, title);
    // The slider's value arrives as a double and is rounded to the nearest whole percent, so the
    // spoken text has the same form as the visible label.
    k83wxcontrols::set_accessible_value_text(
        master_volume_slider, [](double v) { return to_wx(percent_text(static_cast<int>(std::lround(v)))); });
    master_volume_slider->Bind(wxEVT_SLIDER, &MixerPanel::_on_master_volume_change, this);
    row->Add(master_volume_slider, 1, wxEXPAND | wxALL, BORDER);
    box->Add(row, 0, wxEXPAND);
    panel->SetSizer(box);
    return panel;
}

// --- modes -------------------------------------------------------------------------------------

void MixerPanel::_set_mode(const std::string& mode) {
    try {
        ports_.mixer.set_mode(mode);  // the mixer ignores its current mode and raises the mode hook
    } catch (const std::exception& e) {
        // The master output could not be restarted for the new mode: the mode stands as far as
        // the mixer got, and the radio shows the mixer's mode.
        utils::get_logger("main_frame").error("Failed to set mode {}: {}", mode, e.what());
        ports_.commands.status.set_status_text(e.what(), 0);
        select_mode_radio(ports_.mixer.mode());
    }
    // Reached after a failure too, because the handler above does not rethrow.
    ports_.project.mark_project_modified();
}

// Changes the mode from code rather than from a click. Setting the radio raises no event, so the
// mode has to be applied explicitly and is applied just once; if that fails, _set_mode moves the
// radio back to the mixer's mode.
void MixerPanel::_set_mode_with_ui(const std::string& mode) {
    select_mode_radio(mode);
    _set_mode(mode);
}

void MixerPanel::select_mode_radio(const std::string& mode) {
    const int index = mode_choice_index(mode);
    // A mode without an entry gives a negative index and leaves the current choice as it is. The
    // pointer test covers a button that has not been created.
    if (index >= 0 && mode_radios[static_cast<std::size_t>(index)])
        mode_radios[static_cast<std::size_t>(index)]->SetValue(true);  // raises no radio event
}

void MixerPanel::_update_from_mixer() {
    const MixerControls& mixer = ports_.mixer;
    select_mode_radio(mixer.mode());
    const int percent = utils::fraction_to_percent(mixer.master_volume());
    // The slider is written only when its whole percent differs, so a refresh with an unchanged
    // volume leaves it alone; the label is rewritten in either case.
    if (master_volume_slider->GetValue() != percent) master_volume_slider->SetValue(percent);  // raises no event
    _set_master_volume_value_label(percent);
}

void MixerPanel::_update_active_deck_ui(int deck_id) {
    const MixerControls& mixer = ports_.mixer;
    // A negative id is turned into "no position" without asking the mixer; like an id that is not
    // in the list, it ends the method before the selection or the status text changes.
    const int position = deck_id < 0 ? -1 : mixer.index_of_deck(deck_id);
    if (position < 0) return;
    ports_.commands.selection.select_deck_at(position);
    // The selection may have moved the list; write the text only while the deck is still there.
    const auto deck = mixer.deck_at(position);
    // The deck is fetched again by position and its id compared, since another deck may now stand
    // there and its name would be announced instead.
    if (deck && deck.deck_id() == deck_id) ports_.commands.status.set_status_text(active_deck_status_text(deck.name()), 0);
}

// --- master volume -----------------------------------------------------------------------------

void MixerPanel::_on_master_volume_change(wxCommandEvent&) {
    // The slider works in whole percent and the mixer in fractions: at 75 the label and status
    // text get 75 and the mixer gets 0.75.
    const int value = master_volume_slider->GetValue();
    _set_master_volume_value_label(value);
    ports_.mixer.set_master_volume(value / 100.0);
    ports_.commands.status.set_status_text(master_status_text_for_percent(value), 2);
    ports_.project.mark_project_modified();
}

void MixerPanel::_set_master_volume_value_label(double value) {
    // The fraction is cut off, not rounded: 79.9 shows as 79. NaN and infinity show as 0, because
    // converting them to int is undefined behaviour.
    const int whole = std::isfinite(value) ? static_cast<int>(value) : 0;
    master_volume_value_label->SetLabel(to_wx(percent_text(whole)));
    // The label's width changes with its digits, as from 5 to 100, so the sizers must place it
    // again.
    GetSizer()->Layout();
}

// --- global transport --------------------------------------------------------------------------

void MixerPanel::_on_global_play_pause(wxCommandEvent&) {
    const MixerControls& mixer = ports_.mixer;
    // The controller returns the ids of the decks that did not start. Each id is looked up again
    // below, and one that no longer resolves to a deck is left out of the message.
    const std::vector<int> not_started = ports_.controller.toggle_play_pause_all();
    std::vector<NotStartedDeck> failed;
    for (const int deck_id : not_started) {
        const auto deck = mixer.deck_by_id(deck_id);
        if (!deck) continue;
        const bool missing = ports_.controller.mark_deck_file_missing(deck);
        failed.push_back({deck.name(), missing});
    }
    _update_global_play_button();
    _update_all_deck_panels();
    // Announced once for all failed decks, after the button and the deck views have been
    // refreshed.
    if (!failed.empty()) ports_.commands.announce(play_all_not_started_text(failed));
}

void MixerPanel::_on_global_stop(wxCommandEvent&) {
    // Pending starts are cancelled before the stop, so that none is still waiting when the decks
    // are told to stop.
    ports_.controller.cancel_pending_starts();
    ports_.mixer.stop_all();
    _update_global_play_button();
    _update_all_deck_panels();
}

void MixerPanel::_update_global_play_button() {
    const wxString label = to_wx(global_play_button_label(ports_.mixer.is_any_playing()));
    // An unchanged label returns early, which avoids a needless relabelling and layout on repeated
    // calls.
    if (global_play_pause_btn->GetLabel() == label) return;
    global_play_pause_btn->SetLabel(label);
    // An explicit accessible name would not follow the label; the button has none, so the
    // screen reader reads the new label.
    Layout();
}

void MixerPanel::_update_all_deck_panels() {
    // The deck list's refresh covers the rows and the active-deck panel.
    ports_.commands.views.update_deck_panel(-1);
}

// --- livestream --------------------------------------------------------------------------------

void MixerPanel::_update_livestream_control() {
    if (!active_stream_cb) return;
    const MixerControls& mixer = ports_.mixer;
    const bool streaming = mixer.is_streaming();
    active_stream_cb->SetValue(streaming);
    // The box stays enabled during a stream even if the stream is no longer configured, so that it
    // can still be unticked to stop it. It is disabled only when there is neither a stream nor a
    // configuration.
    k83wxcontrols::set_enabled_keeping_focus(active_stream_cb, streaming || mixer.is_stream_configured());
}

void MixerPanel::_on_active_stream_change(wxCommandEvent&) {
    const bool ticked = active_stream_cb->GetValue();
    // When the tick already matches the mixer's state there is nothing to start or stop.
    if (ticked == ports_.mixer.is_streaming()) return;
    if (ticked) {
        // A missing start callback counts as a failed start. In both cases the tick is taken back,
        // and since SetValue raises no event, this handler does not run again.
        const bool started = start_livestream ? start_livestream() : false;
        if (!started) active_stream_cb->SetValue(false);
    } else if (stop_livestream) {
        stop_livestream();
    }
}

}  // namespace zentavo::gui
