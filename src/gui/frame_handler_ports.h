// What the window's menu rows and accelerator keys do, for those the menus and the key handlers
// do not carry out themselves, and the panels the parts bind their controls to: the owner of the
// window's parts hands each to the part or panel that carries it out.
// Threads: GUI thread only.
#pragma once

#include <functional>

#include "gui/core/deck_controls.h"
#include "gui/core/menu_table.h"

class wxCommandEvent;
class wxMenu;

namespace zentavo::gui {

class DeckListPanel;
class MixerPanel;
struct ShortcutEntry;

class MenuHandlerPort {
public:
    using Handler = std::function<void(wxCommandEvent&)>;
    virtual ~MenuHandlerPort() = default;
    /// The row's handler; empty for a row that does nothing. Parts and panels that do not exist
    /// yet when the bar is built are looked up when the row is chosen.
    virtual Handler menu_handler(MenuCommand command) = 0;
};

class ShortcutHandlerPort {
public:
    using Handler = std::function<void(wxCommandEvent&)>;
    virtual ~ShortcutHandlerPort() = default;
    /// The entry's handler; empty for an entry the owner does not carry out.
    virtual Handler shortcut_handler(const ShortcutEntry& entry) = 0;
};

/// The output-device submenu the deck list's context menu shows.
class DeckOutputMenuPort {
public:
    virtual ~DeckOutputMenuPort() = default;
    /// A radio submenu "Use Global Default" + one item per device, ticked for the device of the
    /// deck `deck` returns; choosing an item sets that deck's device. The caller owns the menu.
    virtual wxMenu* make_deck_output_device_menu(std::function<DeckControls()> deck) = 0;
};

/// The window's panels, for the parts that bind and refresh their controls; each is null until
/// the window has built it.
class FrameViews {
public:
    virtual ~FrameViews() = default;
    /// The deck list and the selected deck's controls.
    virtual DeckListPanel* deck_list_panel() const = 0;
    /// Modes, global transport, livestream, master volume.
    virtual MixerPanel* mixer_panel() const = 0;
};

}  // namespace zentavo::gui
