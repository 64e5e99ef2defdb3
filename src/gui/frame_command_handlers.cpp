// The window's menu rows and accelerator keys handed to the parts and panels that carry them out,
// and the accelerator table built from the shortcut table.
#include <wx/accel.h>
#include <wx/event.h>
#include <wx/menu.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "gui/frame_deck_commands.h"
#include "gui/core/mixer_panel_model.h"
#include "gui/core/shortcut_table.h"
#include "gui/frame_menus.h"
#include "gui/frame_recording.h"
#include "gui/frame_shortcuts.h"
#include "gui/frame_tools.h"
#include "gui/frame_transport.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/project_commands.h"

namespace zentavo::gui {

namespace {

// Translates the table's modifier bits one at a time so that they combine: Ctrl with Shift gives
// wxACCEL_CTRL | wxACCEL_SHIFT. wxACCEL_NORMAL is zero, so an entry without modifiers stays a
// plain key.
int wx_modifiers(unsigned modifiers) {
    int flags = wxACCEL_NORMAL;
    if (modifiers & SHORTCUT_CTRL) flags |= wxACCEL_CTRL;
    if (modifiers & SHORTCUT_SHIFT) flags |= wxACCEL_SHIFT;
    if (modifiers & SHORTCUT_ALT) flags |= wxACCEL_ALT;
    return flags;
}

int wx_key_code(const ShortcutEntry& entry) {
    switch (entry.key) {
        // The cast goes through unsigned char because a character above 127 would become a
        // negative key code where char is signed.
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
    // Reached only by a value outside the enumerators above. As the switch has no default, a
    // compiler can warn when a new ShortcutKey is not mapped here.
    return 0;
}

}  // namespace

void MainFrame::setup_keyboard_shortcuts() {
    // The window's table first, in its order, then the menu keys the toolkit misses, then every
    // other menu key, then anything added before (none is expected).
    std::vector<wxAcceleratorEntry> earlier = std::move(accelerator_entries_);
    // A moved-from vector is valid but its content is unspecified, so it is emptied before the new
    // entries go in.
    accelerator_entries_.clear();
    for (auto table : {&window_shortcut_table, &menu_fallback_shortcuts})
        for (const ShortcutEntry& entry : table())
            add_keyboard_shortcut(wx_modifiers(entry.modifiers), wx_key_code(entry), shortcuts_->handler_for(entry));
    // Has to follow the two tables: it skips a key that is already in accelerator_entries_, and
    // that is how the window's own meaning of a key wins over a menu item with the same key.
    _add_menu_keys_to_table();
    accelerator_entries_.insert(accelerator_entries_.end(), earlier.begin(), earlier.end());
    // The table is made from the entries as they are now; changing the vector later does not
    // change an installed table.
    wxAcceleratorTable table(static_cast<int>(accelerator_entries_.size()), accelerator_entries_.data());
    SetAcceleratorTable(table);
}

// Walks every menu of the bar, submenus included, and gives each item's key a handler that replays
// the item's own menu event. The menu bar must already be attached to the frame, else nothing is
// added.
void MainFrame::_add_menu_keys_to_table() {
    // The toolkit offers a key to the focused control before the menu bar, and some controls
    // bind menu keys themselves (the deck list's tree view moves its cursor on Ctrl+N and
    // Ctrl+P). The window's table comes first, so every menu key is also put there; it acts as
    // choosing the item does, and not while the item is disabled.
    wxMenuBar* bar = GetMenuBar();
    if (!bar) return;
    // Flags and key code must both match, so a taken Ctrl+N does not block Ctrl+Shift+N. Keys
    // added during the walk count as well: when two items share a key, the first in menu order
    // gets it.
    auto taken = [this](int flags, int key_code) {
        return std::any_of(accelerator_entries_.begin(), accelerator_entries_.end(), [&](const wxAcceleratorEntry& e) {
            return e.GetFlags() == flags && e.GetKeyCode() == key_code;
        });
    };
    // A std::function because the lambda calls itself for submenus. It may capture locals by
    // reference since it runs only within this call, while the key handlers made inside it are
    // stored and so capture just the frame and the id.
    std::function<void(wxMenu&)> add_keys = [&](wxMenu& menu) {
        for (wxMenuItem* item : menu.GetMenuItems()) {
            if (wxMenu* sub = item->GetSubMenu()) {
                add_keys(*sub);
                continue;
            }
            // GetAccel returns a new object that the caller owns, or null when the item has no
            // key, hence the unique_ptr.
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (!accel || accel->GetKeyCode() == 0 || taken(accel->GetFlags(), accel->GetKeyCode())) continue;
            // The id is kept instead of the item pointer. The item is looked up again at each key
            // press, so a menu bar replaced or an item removed in the meantime leaves no dangling
            // pointer.
            const int id = item->GetId();
            add_keyboard_shortcut(accel->GetFlags(), accel->GetKeyCode(), [this, id](wxCommandEvent&) {
                // The states a menu gets when it opens.
                menus_->_update_deck_menu_items();
                // Both refreshes come before the enabled test below, because the menu may not have
                // been opened since the selection or the stream last changed and its states would
                // be stale.
                menus_->_update_stream_menu_item();
                wxMenuItem* chosen = GetMenuBar() ? GetMenuBar()->FindItem(id) : nullptr;
                if (!chosen || !chosen->IsEnabled()) return;
                // When an item is chosen with the mouse, the toolkit flips the tick before the
                // event goes out, and handlers such as FrameMenus::_on_toggle_statusbar read the
                // new tick. The key has to do the same: a ticked item is unticked here first, and
                // the event then carries 0.
                if (chosen->IsCheckable()) chosen->Check(!chosen->IsChecked());
                wxCommandEvent command(wxEVT_MENU, id);
                command.SetEventObject(this);
                command.SetInt(chosen->IsCheckable() && chosen->IsChecked() ? 1 : 0);
                // Processed at once as an ordinary wxEVT_MENU with the item's id, so a handler
                // bound for that id cannot tell the key from the menu.
                ProcessWindowEvent(command);
            });
        }
    };
    for (std::size_t i = 0; i < bar->GetMenuCount(); ++i)
        if (wxMenu* menu = bar->GetMenu(i)) add_keys(*menu);
}


// Returns one closure per command. The factories below fetch the part or panel from the frame each
// time the closure runs. They differ in one point: the two panels are checked for null, while the
// other parts must exist by the time a row can be chosen.
MenuHandlerPort::Handler MainFrame::menu_handler(MenuCommand command) {
    using C = MenuCommand;
    // Capturing this reference binds the closures to the frame itself and not to the local name,
    // so they stay valid after the function returns, for as long as the frame lives.
    MainFrame& f = *this;
    auto project = [&f](auto action) {
        return [&f, action](wxCommandEvent&) { action(f.project_commands()); };
    };
    // While the panel does not exist the command is silently dropped.
    auto deck_list = [&f](auto action) {
        return [&f, action](wxCommandEvent&) {
            if (DeckListPanel* panel = f.deck_list_panel()) action(*panel);
        };
    };
    auto deck = [&f](auto action) {
        return [&f, action](wxCommandEvent&) { action(f.deck_commands()); };
    };
    // Unlike deck_list, this one passes the event on, because the panel's global transport
    // handlers take it.
    auto mixer_panel = [&f](auto action) {
        return [&f, action](wxCommandEvent& event) {
            if (MixerPanel* panel = f.mixer_panel()) action(*panel, event);
        };
    };
    // The member pointer is copied into the closure, so the same factory serves different frame
    // handlers of this signature.
    auto frame = [&f](void (MainFrame::*member)(wxCommandEvent&)) {
        return [&f, member](wxCommandEvent& event) { (f.*member)(event); };
    };
    auto recording = [&f](void (FrameRecording::*member)(wxCommandEvent&)) {
        return [&f, member](wxCommandEvent& event) { (f.recording().*member)(event); };
    };
    auto tools = [&f](void (FrameTools::*member)(wxCommandEvent&)) {
        return [&f, member](wxCommandEvent& event) { (f.tools().*member)(event); };
    };
    switch (command) {
        case C::new_project: return project([](ProjectCommands& p) { p.lifecycle().new_project(); });
        case C::open_project: return project([](ProjectCommands& p) { p.lifecycle().open_project(); });
        case C::save_project: return project([](ProjectCommands& p) { p.lifecycle().save(); });
        case C::save_project_as: return project([](ProjectCommands& p) { p.lifecycle().save_as(); });
        case C::import_m3u: return project([](ProjectCommands& p) { p.playlist_service().import_m3u(); });
        case C::export_m3u: return project([](ProjectCommands& p) { p.playlist_service().export_m3u(); });
        case C::exit: return frame(&MainFrame::_on_exit);
        case C::new_deck: return deck_list([](DeckListPanel& p) { p._on_new_deck(); });
        case C::delete_deck: return deck_list([](DeckListPanel& p) { p._on_delete_deck(); });
        // One handler serves both directions: the argument is the step, -1 for up and +1 for down.
        case C::move_deck_up: return deck_list([](DeckListPanel& p) { p._on_move_selected_deck(-1); });
        case C::move_deck_down: return deck_list([](DeckListPanel& p) { p._on_move_selected_deck(+1); });
        case C::load_file: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_file(); });
        case C::load_url: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_url(); });
        case C::load_input: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_soundcard_input(); });
        case C::set_intro: return deck([](FrameDeckCommands& d) { d._on_selected_deck_set_intro_file(); });
        case C::clear_intro: return deck([](FrameDeckCommands& d) { d._on_selected_deck_clear_intro_file(); });
        case C::rename_deck: return deck_list([](DeckListPanel& p) { p._on_active_rename(); });
        case C::unload_deck: return deck([](FrameDeckCommands& d) { d._on_active_unload(); });
        case C::deck_effects: return tools(&FrameTools::_on_show_deck_effects_dialog);
        // Written out by hand because this handler takes no event, so it does not fit the member
        // pointer type of the recording factory.
        case C::record_deck: return [&f](wxCommandEvent&) { f.recording()._on_selected_deck_toggle_recording(); };
        case C::play_all: return mixer_panel([](MixerPanel& p, wxCommandEvent& e) { p._on_global_play_pause(e); });
        case C::stop_all: return mixer_panel([](MixerPanel& p, wxCommandEvent& e) { p._on_global_stop(e); });
        case C::play_active: return deck([](FrameDeckCommands& d) { d._on_active_play_pause(); });
        case C::stop_active: return deck([](FrameDeckCommands& d) { d._on_active_stop(); });
        case C::toggle_loop: return deck([](FrameDeckCommands& d) { d._on_active_toggle_loop(); });
        case C::toggle_mute: return deck([](FrameDeckCommands& d) { d._on_active_toggle_mute(); });
        case C::jump_to_time: return [&f](wxCommandEvent& event) { f.transport()._on_jump_to_time(event); };
        case C::toggle_theme: return frame(&MainFrame::_on_toggle_theme);
        case C::toggle_recording: return recording(&FrameRecording::_on_toggle_recording);
        case C::toggle_livestream: return recording(&FrameRecording::_on_toggle_livestream);
        case C::audio_effects: return tools(&FrameTools::_on_show_effects_dialog);
        case C::sleep_timer: return tools(&FrameTools::_on_sleep_timer);
        case C::options: return tools(&FrameTools::_on_options);
        case C::documentation: return tools(&FrameTools::_on_help);
        case C::website: return tools(&FrameTools::_on_website);
        case C::about: return tools(&FrameTools::_on_about);
        // An empty function tells the menu builder to bind nothing. FrameMenus::handler_for
        // answers for its own three commands before asking here, so those do not need a case.
        default: return {};
    }
}

// Does for the shortcut table what menu_handler does for the menu rows, with the same late lookup
// of parts and panels. A command shared by both, such as toggle_recording, ends in the same
// handler.
ShortcutHandlerPort::Handler MainFrame::shortcut_handler(const ShortcutEntry& entry) {
    using Cmd = ShortcutCommand;
    MainFrame& f = *this;
    // Copied out of the entry so that the stored closure holds no reference to it; the entry need
    // not live as long as the handler.
    const int argument = entry.argument;
    auto recording = [&f](void (FrameRecording::*handler)(wxCommandEvent&)) {
        return [&f, handler](wxCommandEvent& event) { (f.recording().*handler)(event); };
    };
    auto transport = [&f](void (FrameTransport::*handler)(wxCommandEvent&)) {
        return [&f, handler](wxCommandEvent& event) { (f.transport().*handler)(event); };
    };
    switch (entry.command) {
        case Cmd::set_mode:
            return [&f, argument](wxCommandEvent&) {
                // The argument is an index into MODE_CHOICES. It is tested as an int before the
                // cast, since -1 as a size_t would be a huge index. With three choices, for
                // example, 0 to 2 pass while -1 and 3 are ignored.
                if (argument < 0 || argument >= static_cast<int>(MODE_CHOICES.size())) return;
                if (MixerPanel* panel = f.mixer_panel())
                    panel->_set_mode_with_ui(MODE_CHOICES[static_cast<std::size_t>(argument)].mode);
            };
        case Cmd::toggle_recording: return recording(&FrameRecording::_on_toggle_recording);
        case Cmd::toggle_deck_recording: return recording(&FrameRecording::_on_toggle_deck_recording_shortcut);
        case Cmd::jump_to_panel: return transport(&FrameTransport::_on_jump_to_panel);
        case Cmd::new_deck:
            return [&f](wxCommandEvent&) {
                if (DeckListPanel* panel = f.deck_list_panel()) panel->_on_new_deck();
            };
        case Cmd::delete_deck:
            return [&f](wxCommandEvent&) {
                if (DeckListPanel* panel = f.deck_list_panel()) panel->_on_delete_deck();
            };
        case Cmd::seek_forward: return transport(&FrameTransport::_on_seek_forward);
        case Cmd::seek_backward: return transport(&FrameTransport::_on_seek_backward);
        case Cmd::seek_forward_large: return transport(&FrameTransport::_on_seek_forward_large);
        case Cmd::seek_backward_large: return transport(&FrameTransport::_on_seek_backward_large);
        case Cmd::jump_to_time: return transport(&FrameTransport::_on_jump_to_time);
        // The menu's own keys: they act as the item does, and not while it is disabled.
        case Cmd::stop_active_deck:
            // The item's state is read at each key press. A null item counts as enabled, so the
            // key works even when the menu has no such item.
            return [&f](wxCommandEvent&) {
                if (wxMenuItem* item = f.menus().stop_active_item; item && !item->IsEnabled()) return;
                f.deck_commands()._on_active_stop();
            };
        case Cmd::open_website:
            return [&f](wxCommandEvent& event) {
                if (wxMenuItem* item = f.menus().website_item; item && !item->IsEnabled()) return;
                f.tools()._on_website(event);
            };
        default: return {};
    }
    return {};
}

}  // namespace zentavo::gui
