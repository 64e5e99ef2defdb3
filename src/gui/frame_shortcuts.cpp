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
#include "gui/frame_deck_commands.h"
#include "gui/frame_menus.h"
#include "gui/frame_recording.h"
#include "gui/frame_tools.h"
#include "gui/frame_transport.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"

namespace zentavo::gui {

namespace {

int wx_modifiers(unsigned modifiers) {
    int flags = wxACCEL_NORMAL;
    if (modifiers & SHORTCUT_CTRL) flags |= wxACCEL_CTRL;
    if (modifiers & SHORTCUT_SHIFT) flags |= wxACCEL_SHIFT;
    if (modifiers & SHORTCUT_ALT) flags |= wxACCEL_ALT;
    return flags;
}

int wx_key_code(const ShortcutEntry& entry) {
    switch (entry.key) {
        case ShortcutKey::character: return static_cast<unsigned char>(entry.character);
        case ShortcutKey::tab: return WXK_TAB;
        case ShortcutKey::f1: return WXK_F1;
        case ShortcutKey::f2: return WXK_F2;
        case ShortcutKey::f3: return WXK_F3;
        case ShortcutKey::f4: return WXK_F4;
        case ShortcutKey::f5: return WXK_F5;
        case ShortcutKey::f6: return WXK_F6;
        case ShortcutKey::f7: return WXK_F7;
        case ShortcutKey::del: return WXK_DELETE;
        case ShortcutKey::up: return WXK_UP;
        case ShortcutKey::down: return WXK_DOWN;
        case ShortcutKey::left: return WXK_LEFT;
        case ShortcutKey::right: return WXK_RIGHT;
        case ShortcutKey::period: return '.';
    }
    return 0;
}

}  // namespace

std::function<void(wxCommandEvent&)> FrameShortcuts::handler_for(const ShortcutEntry& entry) {
    using Cmd = ShortcutCommand;
    MainFrame& f = owner_;
    const int argument = entry.argument;
    auto recording = [&f](void (FrameRecording::*handler)(wxCommandEvent&)) {
        return [&f, handler](wxCommandEvent& event) { (f.recording().*handler)(event); };
    };
    auto own = [this](void (FrameShortcuts::*handler)(wxCommandEvent&)) {
        return [this, handler](wxCommandEvent& event) { (this->*handler)(event); };
    };
    auto transport = [&f](void (FrameTransport::*handler)(wxCommandEvent&)) {
        return [&f, handler](wxCommandEvent& event) { (f.transport().*handler)(event); };
    };
    switch (entry.command) {
        case Cmd::deck_by_index: return [this, argument](wxCommandEvent&) { _on_deck_shortcut(argument); };
        case Cmd::next_deck: return own(&FrameShortcuts::_on_next_deck);
        case Cmd::previous_deck: return own(&FrameShortcuts::_on_previous_deck);
        case Cmd::set_mode:
            return [&f, argument](wxCommandEvent&) {
                if (argument < 0 || argument >= static_cast<int>(MODE_CHOICES.size())) return;
                if (MixerPanel* panel = f.mixer_panel())
                    panel->_set_mode_with_ui(MODE_CHOICES[static_cast<std::size_t>(argument)].mode);
            };
        case Cmd::mute_active_deck: return own(&FrameShortcuts::_on_mute_active_deck);
        case Cmd::loop_active_deck: return own(&FrameShortcuts::_on_loop_active_deck);
        case Cmd::toggle_recording: return recording(&FrameRecording::_on_toggle_recording);
        case Cmd::toggle_deck_recording: return recording(&FrameRecording::_on_toggle_deck_recording_shortcut);
        case Cmd::jump_to_panel: return transport(&FrameTransport::_on_jump_to_panel);
        case Cmd::load_file: return own(&FrameShortcuts::_on_shortcut_load_file);
        case Cmd::load_url: return own(&FrameShortcuts::_on_shortcut_load_url);
        case Cmd::load_input: return own(&FrameShortcuts::_on_shortcut_load_soundcard_input);
        case Cmd::rename: return own(&FrameShortcuts::_on_shortcut_rename);
        case Cmd::unload: return own(&FrameShortcuts::_on_shortcut_unload);
        case Cmd::new_deck:
            return [&f](wxCommandEvent&) {
                if (DeckListPanel* panel = f.deck_list_panel()) panel->_on_new_deck();
            };
        case Cmd::delete_deck:
            return [&f](wxCommandEvent&) {
                if (DeckListPanel* panel = f.deck_list_panel()) panel->_on_delete_deck();
            };
        case Cmd::deck_volume: return [this, argument](wxCommandEvent&) { _on_deck_volume_change(argument); };
        case Cmd::deck_balance: return [this, argument](wxCommandEvent&) { _on_deck_balance_change(argument); };
        case Cmd::master_volume: return [this, argument](wxCommandEvent&) { _on_master_volume_shortcut(argument); };
        case Cmd::seek_forward: return transport(&FrameTransport::_on_seek_forward);
        case Cmd::seek_backward: return transport(&FrameTransport::_on_seek_backward);
        case Cmd::seek_forward_large: return transport(&FrameTransport::_on_seek_forward_large);
        case Cmd::seek_backward_large: return transport(&FrameTransport::_on_seek_backward_large);
        case Cmd::jump_to_time: return transport(&FrameTransport::_on_jump_to_time);
        // The menu's own keys: they act as the item does, and not while it is disabled.
        case Cmd::stop_active_deck:
            return [&f](wxCommandEvent&) {
                if (wxMenuItem* item = f.menus().stop_active_item; item && !item->IsEnabled()) return;
                f.deck_commands()._on_active_stop();
            };
        case Cmd::open_website:
            return [&f](wxCommandEvent& event) {
                if (wxMenuItem* item = f.menus().website_item; item && !item->IsEnabled()) return;
                f.tools()._on_website(event);
            };
    }
    return {};
}

void MainFrame::setup_keyboard_shortcuts() {
    // The window's table first, in its order, then the menu keys the toolkit misses, then every
    // other menu key, then anything added before (none is expected).
    std::vector<wxAcceleratorEntry> earlier = std::move(accelerator_entries_);
    accelerator_entries_.clear();
    for (auto table : {&window_shortcut_table, &menu_fallback_shortcuts})
        for (const ShortcutEntry& entry : table())
            add_keyboard_shortcut(wx_modifiers(entry.modifiers), wx_key_code(entry), shortcuts_->handler_for(entry));
    _add_menu_keys_to_table();
    accelerator_entries_.insert(accelerator_entries_.end(), earlier.begin(), earlier.end());
    wxAcceleratorTable table(static_cast<int>(accelerator_entries_.size()), accelerator_entries_.data());
    SetAcceleratorTable(table);
}

void MainFrame::_add_menu_keys_to_table() {
    // The toolkit offers a key to the focused control before the menu bar, and some controls
    // bind menu keys themselves (the deck list's tree view moves its cursor on Ctrl+N and
    // Ctrl+P). The window's table comes first, so every menu key is also put there; it acts as
    // choosing the item does, and not while the item is disabled.
    wxMenuBar* bar = GetMenuBar();
    if (!bar) return;
    auto taken = [this](int flags, int key_code) {
        return std::any_of(accelerator_entries_.begin(), accelerator_entries_.end(), [&](const wxAcceleratorEntry& e) {
            return e.GetFlags() == flags && e.GetKeyCode() == key_code;
        });
    };
    std::function<void(wxMenu&)> add_keys = [&](wxMenu& menu) {
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (wxMenu* sub = item->GetSubMenu()) {
                add_keys(*sub);
                continue;
            }
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (!accel || accel->GetKeyCode() == 0 || taken(accel->GetFlags(), accel->GetKeyCode())) continue;
            const int id = item->GetId();
            add_keyboard_shortcut(accel->GetFlags(), accel->GetKeyCode(), [this, id](wxCommandEvent&) {
                // The states a menu gets when it opens.
                menus_->_update_deck_menu_items();
                menus_->_update_stream_menu_item();
                wxMenuItem* chosen = GetMenuBar() ? GetMenuBar()->FindItem(id) : nullptr;
                if (!chosen || !chosen->IsEnabled()) return;
                if (chosen->IsCheckable()) chosen->Check(!chosen->IsChecked());
                wxCommandEvent command(wxEVT_MENU, id);
                command.SetEventObject(this);
                command.SetInt(chosen->IsCheckable() && chosen->IsChecked() ? 1 : 0);
                ProcessWindowEvent(command);
            });
        }
    };
    for (std::size_t i = 0; i < bar->GetMenuCount(); ++i)
        if (wxMenu* menu = bar->GetMenu(i)) add_keys(*menu);
}

// --- deck selection --------------------------------------------------------------------------------

void FrameShortcuts::_on_deck_shortcut(int deck_index) {
    const MixerControls& m = owner_.mixer_port();
    const DeckControls deck = m.deck_at(deck_index);
    if (!deck) {
        owner_.announce(deck_not_available_text());
        return;
    }
    const bool intro = m.set_active_deck(deck_index, true);
    const std::string message = active_deck_status_text(deck.name());
    owner_.set_status_text(message, 0);
    if (!intro) speech_.speak(message);
    if (owner_.deck_selection_syncer) owner_.deck_selection_syncer(deck_index);
}

void FrameShortcuts::step_active_deck(bool forward) {
    MainFrame& f = owner_;
    const MixerControls& m = f.mixer_port();
    if (m.num_decks() == 0) {
        f.announce(no_decks_available_text());
        return;
    }
    const bool intro = forward ? m.next_deck(true) : m.previous_deck(true);
    const int index = m.active_deck_index();
    if (f.deck_selection_syncer) f.deck_selection_syncer(index);
    const DeckControls deck = m.deck_at(index);
    if (!deck) return;
    const std::string message = active_deck_status_text(deck.name());
    if (intro)
        f.set_status_text(message, 0);
    else
        f.announce(message);
}

void FrameShortcuts::_on_next_deck(wxCommandEvent&) { step_active_deck(true); }
void FrameShortcuts::_on_previous_deck(wxCommandEvent&) { step_active_deck(false); }

// --- mute and loop of the active deck ---------------------------------------------------------------

void FrameShortcuts::_on_mute_active_deck(wxCommandEvent&) {
    const auto deck = owner_.mixer_port().active_deck();
    if (!deck) return;
    deck.toggle_mute();
    speech_.speak(mute_toggle_text(deck.name(), deck.mute()));
    update_deck_panel(deck.deck_id());
    owner_._mark_project_modified();
}

void FrameShortcuts::_on_loop_active_deck(wxCommandEvent&) {
    const auto deck = owner_.mixer_port().active_deck();
    if (!deck) return;
    deck.toggle_loop();
    speech_.speak(loop_toggle_text(deck.name(), deck.loop()));
    update_deck_panel(deck.deck_id());
    owner_._mark_project_modified();
}

// --- the selected deck ------------------------------------------------------------------------------

void FrameShortcuts::_on_shortcut_load_file(wxCommandEvent&) {
    if (const auto deck = selected())
        owner_.deck_commands()._on_deck_load_file(deck);
}

void FrameShortcuts::_on_shortcut_load_url(wxCommandEvent&) {
    if (const auto deck = selected())
        owner_.deck_commands()._on_deck_load_url(deck);
}

void FrameShortcuts::_on_shortcut_load_soundcard_input(wxCommandEvent&) {
    if (const auto deck = selected())
        owner_.deck_commands()._on_deck_load_soundcard_input(deck);
}

void FrameShortcuts::_on_shortcut_rename(wxCommandEvent&) {
    if (owner_.deck_list_panel()) owner_.deck_list_panel()->_on_active_rename();
}

void FrameShortcuts::_on_shortcut_unload(wxCommandEvent&) {
    const auto deck = selected();
    if (!deck || deck.state() == DeckControls::State::Empty) return;
    owner_.deck_commands()._on_active_unload();
}

// --- volume, balance and master steps ---------------------------------------------------------------

/// One of the selected deck's values the keys step: its range in percent, how it is read and
/// stored, the active-deck slider that shows it and the text that tells it.
struct FrameShortcuts::DeckValueStep {
    int low;
    int high;
    double (DeckControls::*read)() const;
    void (DeckControls::*write)(double) const;
    wxSlider* DeckListPanel::*slider;
    std::string (*text)(const std::string& deck_name, int percent);
};

void FrameShortcuts::step_selected_deck(int delta, const DeckValueStep& step) {
    const auto deck = selected();
    if (!deck) return;
    const int value = stepped_percent((deck.*step.read)(), delta, step.low, step.high);
    (deck.*step.write)(value / 100.0);
    if (DeckListPanel* panel = owner_.deck_list_panel(); panel && panel->*step.slider)
        (panel->*step.slider)->SetValue(value);
    update_deck_panel(deck.deck_id());
    owner_._mark_project_modified();
    owner_.announce(step.text(deck.name(), value));
}

void FrameShortcuts::_on_deck_volume_change(int delta) {
    static constexpr DeckValueStep volume{0, 100, &DeckControls::volume, &DeckControls::set_volume,
                                          &DeckListPanel::active_volume_slider, &deck_volume_text};
    step_selected_deck(delta, volume);
}

void FrameShortcuts::_on_deck_balance_change(int delta) {
    static constexpr DeckValueStep balance{-100, 100, &DeckControls::balance, &DeckControls::set_balance,
                                           &DeckListPanel::active_balance_slider, &deck_balance_text};
    step_selected_deck(delta, balance);
}

void FrameShortcuts::_on_master_volume_shortcut(int delta) {
    MixerPanel* panel = owner_.mixer_panel();
    wxSlider* slider = panel ? panel->master_volume_slider : nullptr;
    const int current = slider ? slider->GetValue() : stepped_percent(owner_.mixer_port().master_volume(), 0, 0, 100);
    const int value = std::clamp(current + delta, 0, 100);
    if (slider) {
        slider->SetValue(value);
        panel->_set_master_volume_value_label(value);
    }
    owner_.mixer_port().set_master_volume(value / 100.0);
    owner_._mark_project_modified();
    const std::string message = master_status_text_for_percent(value);
    owner_.set_status_text(message, 2);
    speech_.speak(message);
}

DeckControls FrameShortcuts::selected() const {
    return owner_.selected_deck_provider ? owner_.selected_deck_provider() : DeckControls();
}

void FrameShortcuts::update_deck_panel(int deck_id) {
    if (owner_.deck_panel_updater) owner_.deck_panel_updater(deck_id);
}

}  // namespace zentavo::gui
