// The main window's menu bar: built from the menu table, its items stored in the frame's fields
// and bound to the frame's commands; the refresh of the Deck menu and the livestream item when a
// menu opens; the View menu's toggles and the project properties.
#include "gui/menu_bar.h"

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "gui/core/deck_list_rules.h"
#include "gui/core/menu_table.h"
#include "gui/core/project_properties_model.h"
#include "gui/dialogs/project_properties_dialog.h"
#include "gui/frame_deck_commands.h"
#include "gui/frame_transport.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "gui/panels/level_meter_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/project_commands.h"
#include "gui/wx_text.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

int standard_id(StandardCommand standard) {
    switch (standard) {
        case StandardCommand::none: return wxID_ANY;
        case StandardCommand::new_file: return wxID_NEW;
        case StandardCommand::open: return wxID_OPEN;
        case StandardCommand::save: return wxID_SAVE;
        case StandardCommand::save_as: return wxID_SAVEAS;
        case StandardCommand::exit: return wxID_EXIT;
        case StandardCommand::preferences: return wxID_PREFERENCES;
        case StandardCommand::help: return wxID_HELP;
        case StandardCommand::about: return wxID_ABOUT;
    }
    return wxID_ANY;
}

/// The frame field a row's item is stored in (nullptr for standard items and submenus).
wxMenuItem** item_field(MainFrame& f, MenuCommand command) {
    using C = MenuCommand;
    switch (command) {
        case C::project_properties: return &f.project_properties_item;
        case C::import_m3u: return &f.import_m3u_item;
        case C::export_m3u: return &f.export_m3u_item;
        case C::new_deck: return &f.new_deck_item;
        case C::delete_deck: return &f.delete_deck_item;
        case C::move_deck_up: return &f.move_deck_up_item;
        case C::move_deck_down: return &f.move_deck_down_item;
        case C::load_file: return &f.load_file_item;
        case C::load_url: return &f.load_url_item;
        case C::load_input: return &f.load_input_item;
        case C::set_intro: return &f.set_intro_item;
        case C::clear_intro: return &f.clear_intro_item;
        case C::rename_deck: return &f.rename_item;
        case C::unload_deck: return &f.unload_item;
        case C::deck_effects: return &f.deck_effects_item;
        case C::record_deck: return &f.record_deck_menu_item;
        case C::play_all: return &f.play_all_item;
        case C::stop_all: return &f.stop_all_item;
        case C::play_active: return &f.play_active_item;
        case C::stop_active: return &f.stop_active_item;
        case C::toggle_loop: return &f.toggle_loop_item;
        case C::toggle_mute: return &f.toggle_mute_item;
        case C::jump_to_time: return &f.jump_to_item;
        case C::toggle_statusbar: return &f.statusbar_item;
        case C::toggle_level_meter: return &f.level_meter_item;
        case C::toggle_theme: return &f.theme_item;
        case C::toggle_recording: return &f.record_menu_item;
        case C::toggle_livestream: return &f.stream_menu_item;
        case C::audio_effects: return &f.effects_menu_item;
        case C::sleep_timer: return &f.sleep_timer_menu_item;
        case C::website: return &f.website_item;
        default: return nullptr;
    }
}

using Handler = std::function<void(wxCommandEvent&)>;

/// What choosing a row does. Panels and commands that do not exist yet when the bar is built
/// are looked up when the item is chosen.
Handler menu_handler(MainFrame& f, MenuCommand command) {
    using C = MenuCommand;
    auto project = [&f](auto action) {
        return [&f, action](wxCommandEvent&) { action(f.project_commands()); };
    };
    auto deck_list = [&f](auto action) {
        return [&f, action](wxCommandEvent&) {
            if (DeckListPanel* panel = f.deck_list_panel()) action(*panel);
        };
    };
    auto deck = [&f](auto action) {
        return [&f, action](wxCommandEvent&) { action(f.deck_commands()); };
    };
    auto mixer_panel = [&f](auto action) {
        return [&f, action](wxCommandEvent& event) {
            if (MixerPanel* panel = f.mixer_controls()) action(*panel, event);
        };
    };
    auto frame = [&f](void (MainFrame::*member)(wxCommandEvent&)) {
        return [&f, member](wxCommandEvent& event) { (f.*member)(event); };
    };
    switch (command) {
        case C::new_project: return project([](ProjectCommands& p) { p.lifecycle().new_project(); });
        case C::open_project: return project([](ProjectCommands& p) { p.lifecycle().open_project(); });
        case C::save_project: return project([](ProjectCommands& p) { p.lifecycle().save(); });
        case C::save_project_as: return project([](ProjectCommands& p) { p.lifecycle().save_as(); });
        case C::project_properties: return frame(&MainFrame::_on_project_properties);
        case C::import_m3u: return project([](ProjectCommands& p) { p.playlist_service().import_m3u(); });
        case C::export_m3u: return project([](ProjectCommands& p) { p.playlist_service().export_m3u(); });
        case C::exit: return frame(&MainFrame::_on_exit);
        case C::new_deck: return deck_list([](DeckListPanel& p) { p._on_new_deck(); });
        case C::delete_deck: return deck_list([](DeckListPanel& p) { p._on_delete_deck(); });
        case C::move_deck_up: return deck_list([](DeckListPanel& p) { p._on_move_selected_deck(-1); });
        case C::move_deck_down: return deck_list([](DeckListPanel& p) { p._on_move_selected_deck(+1); });
        case C::load_file: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_file(); });
        case C::load_url: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_url(); });
        case C::load_input: return deck([](FrameDeckCommands& d) { d._on_selected_deck_load_soundcard_input(); });
        case C::set_intro: return deck([](FrameDeckCommands& d) { d._on_selected_deck_set_intro_file(); });
        case C::clear_intro: return deck([](FrameDeckCommands& d) { d._on_selected_deck_clear_intro_file(); });
        case C::rename_deck: return deck_list([](DeckListPanel& p) { p._on_active_rename(); });
        case C::unload_deck: return deck([](FrameDeckCommands& d) { d._on_active_unload(); });
        case C::deck_effects: return frame(&MainFrame::_on_show_deck_effects_dialog);
        case C::record_deck: return [&f](wxCommandEvent&) { f._on_selected_deck_toggle_recording(); };
        case C::play_all: return mixer_panel([](MixerPanel& p, wxCommandEvent& e) { p._on_global_play_pause(e); });
        case C::stop_all: return mixer_panel([](MixerPanel& p, wxCommandEvent& e) { p._on_global_stop(e); });
        case C::play_active: return deck([](FrameDeckCommands& d) { d._on_active_play_pause(); });
        case C::stop_active: return deck([](FrameDeckCommands& d) { d._on_active_stop(); });
        case C::toggle_loop: return deck([](FrameDeckCommands& d) { d._on_active_toggle_loop(); });
        case C::toggle_mute: return deck([](FrameDeckCommands& d) { d._on_active_toggle_mute(); });
        case C::jump_to_time: return [&f](wxCommandEvent& event) { f.transport()._on_jump_to_time(event); };
        case C::toggle_statusbar: return frame(&MainFrame::_on_toggle_statusbar);
        case C::toggle_level_meter: return frame(&MainFrame::_on_toggle_level_meter);
        case C::toggle_theme: return frame(&MainFrame::_on_toggle_theme);
        case C::toggle_recording: return frame(&MainFrame::_on_toggle_recording);
        case C::toggle_livestream: return frame(&MainFrame::_on_toggle_livestream);
        case C::audio_effects: return frame(&MainFrame::_on_show_effects_dialog);
        case C::sleep_timer: return frame(&MainFrame::_on_sleep_timer);
        case C::options: return frame(&MainFrame::_on_options);
        case C::documentation: return frame(&MainFrame::_on_help);
        case C::website: return frame(&MainFrame::_on_website);
        case C::about: return frame(&MainFrame::_on_about);
        default: return {};
    }
}

/// Builds the six menus from the table, then binds them.
class MenuBarBuilder {
public:
    explicit MenuBarBuilder(MainFrame& owner) : owner_(owner) {}

    wxMenuBar* build() {
        auto* bar = new wxMenuBar();
        const auto menus = menu_bar_table();
        wxMenu* (MenuBarBuilder::*builders[])(const MenuSpec&) = {
            &MenuBarBuilder::_create_file_menu,  &MenuBarBuilder::_create_deck_menu,
            &MenuBarBuilder::_create_playback_menu, &MenuBarBuilder::_create_view_menu,
            &MenuBarBuilder::_create_tools_menu, &MenuBarBuilder::_create_help_menu,
        };
        for (std::size_t i = 0; i < menus.size() && i < std::size(builders); ++i)
            bar->Append((this->*builders[i])(menus[i]), to_wx(utils::_(menus[i].title)));
        _bind_menu_events();
        return bar;
    }

private:
    wxMenu* _create_file_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }

    wxMenu* _create_deck_menu(const MenuSpec& spec) {
        owner_.deck_menu = fill(new wxMenu(), spec);
        return owner_.deck_menu;
    }

    wxMenu* _create_playback_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_view_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_tools_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_help_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }

    wxMenu* fill(wxMenu* menu, const MenuSpec& spec) {
        for (const MenuRow& row : spec.rows) {
            switch (row.kind) {
                case MenuRowKind::separator:
                    menu->AppendSeparator();
                    break;
                case MenuRowKind::submenu:
                    menu->AppendSubMenu(submenu(row.command), to_wx(menu_row_label(row)));
                    break;
                case MenuRowKind::item:
                case MenuRowKind::check: {
                    const int id = row.standard != StandardCommand::none ? standard_id(row.standard)
                                                                        : static_cast<int>(wxWindow::NewControlId());
                    const wxItemKind kind = row.kind == MenuRowKind::check ? wxITEM_CHECK : wxITEM_NORMAL;
                    wxMenuItem* item = menu->Append(id, to_wx(menu_row_label(row)), wxEmptyString, kind);
                    apply_initial_state(item, row.initial);
                    if (wxMenuItem** field = item_field(owner_, row.command)) *field = item;
                    bindings_.emplace_back(row.command, item->GetId());
                    break;
                }
            }
        }
        return menu;
    }

    wxMenu* submenu(MenuCommand command) {
        if (command == MenuCommand::recent_files) {
            owner_.recent_menu = new wxMenu();
            // The stored entries are there from the start.
            owner_.project_commands().attach_recent_menu(owner_.recent_menu);
            return owner_.recent_menu;
        }
        if (command == MenuCommand::output_device) {
            owner_.deck_output_device_menu = owner_._create_deck_output_device_menu({}, true);
            return owner_.deck_output_device_menu;
        }
        return new wxMenu();
    }

    void apply_initial_state(wxMenuItem* item, InitialState state) {
        switch (state) {
            case InitialState::enabled:
                break;
            case InitialState::disabled:
                item->Enable(false);
                break;
            case InitialState::ticked:
                item->Check(true);
                break;
            case InitialState::ticked_by_level_setting:
                item->Check(owner_.config_manager().getboolean_or("UI", "show_level_meter", true));
                break;
        }
    }

    /// Items by their id: the standard ones by their standard identifier, the others by the
    /// fresh identifier of their item.
    void _bind_menu_events() {
        for (const auto& [command, id] : bindings_)
            if (Handler handler = menu_handler(owner_, command)) owner_.Bind(wxEVT_MENU, std::move(handler), id);
    }

    MainFrame& owner_;
    std::vector<std::pair<MenuCommand, int>> bindings_;
};

}  // namespace

wxMenuBar* create_menu_bar(MainFrame& owner) { return MenuBarBuilder(owner).build(); }

// --- the frame's side ------------------------------------------------------------------------------

void MainFrame::_create_menu_bar() {
    SetMenuBar(create_menu_bar(*this));
    recent_files_menu_updater = [this] {
        if (project_commands_) project_commands_->update_recent_files_menu();
    };
    deck_menu_updater = [this] { _update_deck_menu_items(); };
    Bind(wxEVT_MENU_OPEN, &MainFrame::_on_menu_open, this);
    _update_deck_menu_items();
    _update_stream_menu_item();
}

void MainFrame::_on_menu_open(wxMenuEvent& event) {
    const wxMenu* menu = event.GetMenu();
    if (menu && menu == deck_menu) {
        _update_deck_menu_items();
    } else if (menu && stream_menu_item && menu == stream_menu_item->GetMenu()) {
        if (mixer_controls_) mixer_controls_->_update_livestream_control();
        _update_stream_menu_item();
    }
    event.Skip();
}

void MainFrame::_update_deck_menu_items() {
    if (!unload_item) return;
    const auto deck = selected_deck_provider ? selected_deck_provider() : DeckControls();
    std::optional<DeckView> view;
    int position = -1;
    if (deck) {
        view = make_deck_view(deck, _is_missing_local_deck_file(deck), mixer_port().is_deck_recording(deck.deck_id()));
        position = mixer_port().index_of_deck(deck.deck_id());
    }
    const DeckMenuEnables e = deck_menu_enables(view, position, mixer_port().num_decks());
    const std::pair<wxMenuItem*, bool> states[] = {
        {load_file_item, e.load_file},     {load_url_item, e.load_url},         {load_input_item, e.load_input},
        {set_intro_item, e.set_intro},     {clear_intro_item, e.clear_intro},   {rename_item, e.rename},
        {unload_item, e.unload},           {delete_deck_item, e.delete_deck},   {deck_effects_item, e.deck_effects},
        {move_deck_up_item, e.move_up},    {move_deck_down_item, e.move_down},  {record_deck_menu_item, e.record_deck},
    };
    for (const auto& [item, enabled] : states)
        if (item && item->IsEnabled() != enabled) item->Enable(enabled);
    _update_deck_output_device_menu_items();
    if (record_deck_menu_item) {
        const wxString label = to_wx(e.record_label);
        if (record_deck_menu_item->GetItemLabel() != label) record_deck_menu_item->SetItemLabel(label);
    }
}

void MainFrame::_update_stream_menu_item() {
    if (!stream_menu_item) return;
    const bool streaming = mixer_port().is_streaming();
    const wxString label = to_wx(stream_menu_label(streaming));
    if (stream_menu_item->GetItemLabel() != label) stream_menu_item->SetItemLabel(label);
    stream_menu_item->Enable(streaming || _can_start_livestream());
}

// --- View menu -------------------------------------------------------------------------------------

void MainFrame::_on_toggle_statusbar(wxCommandEvent&) {
    wxStatusBar* bar = GetStatusBar();
    if (!statusbar_item || !bar) return;
    const bool visible = statusbar_item->IsChecked();
    bar->Show(visible);
    speak(visible ? utils::_("Status bar visible") : utils::_("Status bar not visible"));
    SendSizeEvent();
    Layout();
}

void MainFrame::_on_toggle_level_meter(wxCommandEvent&) {
    if (!level_meter_item) return;
    const bool visible = level_meter_item->IsChecked();
    if (deck_list_panel_ && deck_list_panel_->level_panel) {
        deck_list_panel_->level_panel->Show(visible);
        if (!visible && deck_list_panel_->active_level_bar) deck_list_panel_->active_level_bar->set_value(0);
    }
    config_manager().set_text("UI", "show_level_meter", visible ? "True" : "False");
    config_manager().save();
    if (main_panel_) main_panel_->Layout();
    Layout();
}

// --- project properties ----------------------------------------------------------------------------

void MainFrame::_on_project_properties(wxCommandEvent&) {
    ProjectPropertiesDialog dialog(this, mixer_port().automation_values(), theme_manager_.get());
    if (dialog.ShowModal() != wxID_OK) return;
    if (mixer_port().apply_project_properties(dialog.get_values())) _mark_project_modified();
}

}  // namespace zentavo::gui
