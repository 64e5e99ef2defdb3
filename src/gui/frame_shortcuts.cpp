// The main window's accelerator table, built from the shortcut table, and the handlers of its keys.
#include "gui/frame_shortcuts.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/slider.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/mixer_panel_model.h"
#include "gui/core/shortcut_table.h"
#include "gui/core/mixer_controls.h"
#include "gui/frame_deck_commands.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"

namespace zentavo::gui {


// Turns shortcut table entries into event handlers and carries out the deck and master volume
// keys. Two notions of a deck are in play: mute and loop act on the mixer's active deck, while
// loading, unloading, volume and balance act on the deck selected in the window. The keys that
// choose a deck set the active one first and then move the selection to the same index. Changes to
// mute, loop, volume or balance are written to the deck before its panel is refreshed and the
// project is marked modified.
std::function<void(wxCommandEvent&)> FrameShortcuts::handler_for(const ShortcutEntry& entry) {
    using Cmd = ShortcutCommand;
    // Copied out of the entry because the handlers below run long after this call; capturing the
    // entry by reference would tie them to its lifetime.
    const int argument = entry.argument;
    // Wraps a member function pointer as a handler. The inner lambda copies the pointer, since
    // this helper and its parameter are gone once handler_for returns.
    auto own = [this](void (FrameShortcuts::*handler)(wxCommandEvent&)) {
        return [this, handler](wxCommandEvent& event) { (this->*handler)(event); };
    };
    switch (entry.command) {
        // Here the argument is a deck index; for the volume and balance commands below it is a
        // signed step in percent.
        case Cmd::deck_by_index: return [this, argument](wxCommandEvent&) { _on_deck_shortcut(argument); };
        case Cmd::next_deck: return own(&FrameShortcuts::_on_next_deck);
        case Cmd::previous_deck: return own(&FrameShortcuts::_on_previous_deck);
        case Cmd::mute_active_deck: return own(&FrameShortcuts::_on_mute_active_deck);
        case Cmd::loop_active_deck: return own(&FrameShortcuts::_on_loop_active_deck);
        case Cmd::load_file: return own(&FrameShortcuts::_on_shortcut_load_file);
        case Cmd::load_url: return own(&FrameShortcuts::_on_shortcut_load_url);
        case Cmd::load_input: return own(&FrameShortcuts::_on_shortcut_load_soundcard_input);
        case Cmd::rename: return own(&FrameShortcuts::_on_shortcut_rename);
        case Cmd::unload: return own(&FrameShortcuts::_on_shortcut_unload);
        case Cmd::deck_volume: return [this, argument](wxCommandEvent&) { _on_deck_volume_change(argument); };
        case Cmd::deck_balance: return [this, argument](wxCommandEvent&) { _on_deck_balance_change(argument); };
        case Cmd::master_volume: return [this, argument](wxCommandEvent&) { _on_master_volume_shortcut(argument); };
        // Commands not listed above go to the window's handler port, which gets the whole entry
        // and so can read its argument too.
        default: return ports_.handlers.shortcut_handler(entry);
    }
}

// --- deck selection --------------------------------------------------------------------------------

void FrameShortcuts::_on_deck_shortcut(int deck_index) {
    const MixerControls& m = ports_.mixer;
    const DeckControls deck = m.deck_at(deck_index);
    // An index without a deck stops here, before the mixer's active deck or the selection is
    // touched.
    if (!deck) {
        announce(deck_not_available_text());
        return;
    }
    // The result decides about speech: when it is true the message appears in the status bar only,
    // otherwise it is spoken as well.
    const bool intro = m.set_active_deck(deck_index, true);
    const std::string message = active_deck_status_text(deck.name());
    ports_.commands.status.set_status_text(message, 0);
    if (!intro) ports_.commands.speech.speak(message);
    ports_.commands.selection.select_deck_at(deck_index);
}

void FrameShortcuts::step_active_deck(bool forward) {
    const MixerControls& m = ports_.mixer;
    if (m.num_decks() == 0) {
        announce(no_decks_available_text());
        return;
    }
    const bool intro = forward ? m.next_deck(true) : m.previous_deck(true);
    // The step returns only the intro flag, so the new position is read back from the mixer
    // afterwards. Reading it earlier would select the deck being left.
    const int index = m.active_deck_index();
    ports_.commands.selection.select_deck_at(index);
    const DeckControls deck = m.deck_at(index);
    if (!deck) return;
    const std::string message = active_deck_status_text(deck.name());
    if (intro)
        ports_.commands.status.set_status_text(message, 0);
    else
        announce(message);
}

void FrameShortcuts::_on_next_deck(wxCommandEvent&) { step_active_deck(true); }
void FrameShortcuts::_on_previous_deck(wxCommandEvent&) { step_active_deck(false); }

// --- mute and loop of the active deck ---------------------------------------------------------------

void FrameShortcuts::_on_mute_active_deck(wxCommandEvent&) {
    const auto deck = ports_.mixer.active_deck();
    if (!deck) return;
    deck.toggle_mute();
    // mute() is read after the toggle, so the spoken text gives the new state. The loop handler
    // below relies on the same order.
    ports_.commands.speech.speak(mute_toggle_text(deck.name(), deck.mute()));
    update_deck_panel(deck.deck_id());
    ports_.project.mark_project_modified();
}

void FrameShortcuts::_on_loop_active_deck(wxCommandEvent&) {
    const auto deck = ports_.mixer.active_deck();
    if (!deck) return;
    deck.toggle_loop();
    ports_.commands.speech.speak(loop_toggle_text(deck.name(), deck.loop()));
    update_deck_panel(deck.deck_id());
    ports_.project.mark_project_modified();
}

// --- the selected deck ------------------------------------------------------------------------------

void FrameShortcuts::_on_shortcut_load_file(wxCommandEvent&) {
    // Without a selected deck the key does nothing and says nothing; the URL and input keys behave
    // alike.
    if (const auto deck = selected())
        ports_.deck_commands._on_deck_load_file(deck);
}

void FrameShortcuts::_on_shortcut_load_url(wxCommandEvent&) {
    if (const auto deck = selected())
        ports_.deck_commands._on_deck_load_url(deck);
}

void FrameShortcuts::_on_shortcut_load_soundcard_input(wxCommandEvent&) {
    if (const auto deck = selected())
        ports_.deck_commands._on_deck_load_soundcard_input(deck);
}

void FrameShortcuts::_on_shortcut_rename(wxCommandEvent&) {
    // The panel is asked for at each key press and may be null, in which case the key is ignored.
    if (DeckListPanel* panel = ports_.panels.deck_list_panel()) panel->_on_active_rename();
}

void FrameShortcuts::_on_shortcut_unload(wxCommandEvent&) {
    const auto deck = selected();
    // An empty deck is left alone. The unload command takes no deck argument, so this test is the
    // only use made of the selected deck here.
    if (!deck || deck.state() == DeckControls::State::Empty) return;
    ports_.deck_commands._on_active_unload();
}

// --- volume, balance and master steps ---------------------------------------------------------------

/// One of the selected deck's values the keys step: its range in percent, how it is read and
/// stored, the active-deck slider that shows it and the text that tells it.
struct FrameShortcuts::DeckValueStep {
    int low;
    int high;
    double (DeckControls::*read)() const;
    void (DeckControls::*write)(double) const;
    // Points to the panel's field, not to a slider, so the widget is looked up at each step and
    // may still be null.
    wxSlider* DeckListPanel::*slider;
    std::string (*text)(const std::string& deck_name, int percent);
};

void FrameShortcuts::step_selected_deck(int delta, const DeckValueStep& step) {
    const auto deck = selected();
    if (!deck) return;
    // The value is a whole percent between low and high, while the deck stores a fraction: 55 is
    // written as 0.55 and a balance of -25 as -0.25. The slider and the announcement use the
    // percent itself.
    const int value = stepped_percent((deck.*step.read)(), delta, step.low, step.high);
    (deck.*step.write)(value / 100.0);
    // Both the panel and its slider can be absent; the deck has already been changed by then, so
    // only the display is skipped.
    if (DeckListPanel* panel = ports_.panels.deck_list_panel(); panel && panel->*step.slider)
        (panel->*step.slider)->SetValue(value);
    update_deck_panel(deck.deck_id());
    ports_.project.mark_project_modified();
    announce(step.text(deck.name(), value));
}

void FrameShortcuts::_on_deck_volume_change(int delta) {
    static constexpr DeckValueStep volume{0, 100, &DeckControls::volume, &DeckControls::set_volume,
                                          &DeckListPanel::active_volume_slider, &deck_volume_text};
    step_selected_deck(delta, volume);
}

void FrameShortcuts::_on_deck_balance_change(int delta) {
    // Balance runs either side of zero, unlike volume, so its lower limit is -100.
    static constexpr DeckValueStep balance{-100, 100, &DeckControls::balance, &DeckControls::set_balance,
                                           &DeckListPanel::active_balance_slider, &deck_balance_text};
    step_selected_deck(delta, balance);
}

void FrameShortcuts::_on_master_volume_shortcut(int delta) {
    MixerPanel* panel = ports_.panels.mixer_panel();
    wxSlider* slider = panel ? panel->master_volume_slider : nullptr;
    // The slider's position is the starting point when there is one. Otherwise the mixer's
    // fraction is turned into a percent by a step of zero.
    const int current = slider ? slider->GetValue() : stepped_percent(ports_.mixer.master_volume(), 0, 0, 100);
    // Steps past an end stop there: 98 plus 5 gives 100, and 3 minus 5 gives 0.
    const int value = std::clamp(current + delta, 0, 100);
    if (slider) {
        slider->SetValue(value);
        // The label is set explicitly along with the slider, so the two show the same number.
        panel->_set_master_volume_value_label(value);
    }
    ports_.mixer.set_master_volume(value / 100.0);
    ports_.project.mark_project_modified();
    const std::string message = master_status_text_for_percent(value);
    // Master volume goes to status field 2, which leaves the deck message in field 0 standing.
    ports_.commands.status.set_status_text(message, 2);
    ports_.commands.speech.speak(message);
}

DeckControls FrameShortcuts::selected() const {
    return ports_.commands.selection.selected_deck();
}

void FrameShortcuts::update_deck_panel(int deck_id) {
    ports_.commands.views.update_deck_panel(deck_id);
}

}  // namespace zentavo::gui
