// The main window's menu bar: built from gui/core's menu table, its items kept here for the code
// that relabels or enables them, each bound to its command; the refresh of the Deck menu and the
// livestream item when a menu opens; the output-device submenus; the View menu's toggles and the
// project properties.
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/deck_controls.h"
#include "gui/core/frame_controller.h"
#include "gui/core/menu_table.h"
#include "gui/core/ui_dispatcher.h"
#include "gui/core/window_ports.h"
#include "gui/frame_handler_ports.h"

class wxCommandEvent;
class wxFrame;
class wxMenu;
class wxMenuBar;
class wxMenuEvent;
class wxMenuItem;

namespace zentavo::config {
class ConfigManager;
}

namespace zentavo::gui {

class BackgroundWork;
class MixerControls;
class ThemeManager;

class FrameMenus : public RecordMenuPort, public DeckOutputMenuPort {
public:
    /// The window's ports; every reference outlives the menus. The bar and its events are the
    /// window's.
    struct Ports {
        wxFrame& window;
        config::ConfigManager& config;
        MixerControls& mixer;
        ThemeManager& theme;
        UiDispatcher::Handle ui;
        CommandPorts commands;
        ProjectFilePort& project;
        LivestreamViewPort& livestream;
        LevelMeterViewPort& level_meter;
        MenuHandlerPort& handlers;
    };
    explicit FrameMenus(const Ports& ports) : ports_(ports) {}
    FrameMenus(const FrameMenus&) = delete;
    FrameMenus& operator=(const FrameMenus&) = delete;

    /// The bar built from the table, its items bound and refreshed, and the menu-open refresh
    /// bound on the window. The window installs the bar and hands recent_menu to the project
    /// commands.
    wxMenuBar* build_menu_bar();
    void set_record_label(bool recording) override;
    wxMenu* make_deck_output_device_menu(std::function<DeckControls()> deck) override {
        return _create_deck_output_device_menu(std::move(deck));
    }

    /// Enables the Deck menu's items for the selected deck and relabels its recording item.
    void _update_deck_menu_items();
    /// "Start &Livestream" or "Stop Livestream", enabled while streaming or when a stream can start.
    void _update_stream_menu_item();

    // --- output-device submenu ------------------------------------------------------------------
    using DeckGetter = std::function<DeckControls()>;
    /// A radio submenu "Use Global Default" + one item per device, ticked for the deck's device
    /// (the selected deck without a getter). With store_items, the (item, value) pairs are kept
    /// for _update_deck_output_device_menu_items. The devices are those list_output_devices()
    /// found; until it has, the submenu holds "Use Global Default" alone.
    wxMenu* _create_deck_output_device_menu(DeckGetter deck_getter = {}, bool store_items = false);
    void _update_deck_output_device_menu_items();
    /// Lists the output devices on a job of `work` (listing opens the sound library and every
    /// device, seconds on a busy machine) and then fills the Deck menu's submenu. Once, after the
    /// bar is built; the window's close waits for the job before the services stop.
    void list_output_devices(BackgroundWork& work);

    // --- items other code relabels or enables (set when the bar is built; null before) ---------
    wxMenuItem* project_properties_item = nullptr;
    wxMenuItem* import_m3u_item = nullptr;
    wxMenuItem* export_m3u_item = nullptr;
    wxMenu* recent_menu = nullptr;
    wxMenu* deck_menu = nullptr;
    wxMenuItem* new_deck_item = nullptr;
    wxMenuItem* delete_deck_item = nullptr;
    wxMenuItem* move_deck_up_item = nullptr;
    wxMenuItem* move_deck_down_item = nullptr;
    wxMenuItem* load_file_item = nullptr;
    wxMenuItem* load_url_item = nullptr;
    wxMenuItem* load_input_item = nullptr;
    wxMenuItem* set_intro_item = nullptr;
    wxMenuItem* clear_intro_item = nullptr;
    wxMenu* deck_output_device_menu = nullptr;
    wxMenuItem* rename_item = nullptr;
    wxMenuItem* unload_item = nullptr;
    wxMenuItem* deck_effects_item = nullptr;
    wxMenuItem* record_deck_menu_item = nullptr;
    wxMenuItem* play_all_item = nullptr;
    wxMenuItem* stop_all_item = nullptr;
    wxMenuItem* play_active_item = nullptr;
    wxMenuItem* stop_active_item = nullptr;
    wxMenuItem* toggle_loop_item = nullptr;
    wxMenuItem* toggle_mute_item = nullptr;
    wxMenuItem* jump_to_item = nullptr;
    wxMenuItem* statusbar_item = nullptr;
    wxMenuItem* level_meter_item = nullptr;
    wxMenuItem* theme_item = nullptr;
    wxMenuItem* record_menu_item = nullptr;
    wxMenuItem* stream_menu_item = nullptr;
    wxMenuItem* effects_menu_item = nullptr;
    wxMenuItem* sleep_timer_menu_item = nullptr;
    wxMenuItem* website_item = nullptr;

    /// The field a row's item is stored in (nullptr for standard items and submenus).
    wxMenuItem** item_field(MenuCommand command);

private:
    using Handler = MenuHandlerPort::Handler;
    /// What choosing a row does: the menus' own rows here, the others the handler port's.
    Handler handler_for(MenuCommand command);

    /// Refreshes the Deck menu just before it opens and the livestream item before the Tools menu.
    void _on_menu_open(wxMenuEvent& event);
    void _on_toggle_statusbar(wxCommandEvent& event);
    void _on_toggle_level_meter(wxCommandEvent& event);
    void _on_project_properties(wxCommandEvent& event);
    /// Sets a deck's output device, reports it, refreshes the deck and marks the project modified.
    void _apply_deck_output_device(const DeckControls& deck, std::optional<int> device_id, std::string device_name);
    DeckControls selected() const;

    /// Fills an output-device submenu with the choices, keeping the items it already has (relabelled
    /// where needed) and removing those beyond the choices; one handler on the menu picks the
    /// value by the item's position, so a refill leaves no handler behind.
    void _fill_deck_output_device_menu(wxMenu* menu, const DeckGetter& deck_getter,
                                       std::shared_ptr<const OutputDeviceChoices>& shown, bool store_items);
    void _on_output_devices_listed(std::vector<OutputDeviceRow> devices);

    Ports ports_;
    /// The listed devices' choices, shared with the submenus' handlers; "Use Global Default"
    /// alone until the list is in.
    std::shared_ptr<const OutputDeviceChoices> output_choices_;
    /// What the Deck menu's submenu shows, shared with its handler.
    std::shared_ptr<std::shared_ptr<const OutputDeviceChoices>> deck_output_device_shown_;
    std::vector<std::pair<wxMenuItem*, std::optional<int>>> deck_output_device_items_;
    bool has_deck_output_device_items_ = false;
};

}  // namespace zentavo::gui
