// The main window's menu bar: built from the menu table, its items kept in FrameMenus' fields and
// bound to the commands of the frame and its parts; the refresh of the Deck menu and the
// livestream item when a menu opens; the output-device submenus; the View menu's toggles and the
// project properties.
#include "gui/frame_menus.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "config/config_manager.h"
#include "gui/core/deck_list_rules.h"
#include "gui/core/menu_table.h"
#include "gui/core/project_properties_model.h"
#include "gui/dialogs/project_properties_dialog.h"
#include "gui/core/text_format.h"
#include "gui/core/background_work.h"
#include "gui/core/frame_controller.h"
#include "gui/core/mixer_controls.h"
#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "utils/i18n.h"

namespace zentavo::gui {

namespace {

// Gives the toolkit's stock identifier for a standard command. MenuBarBuilder::fill tests for none
// beforehand and makes a fresh id instead, so wxID_ANY does not reach the menu from there.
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

}  // namespace

// Returns the address of the field and not its value, so that the builder can store the new item
// through it. Null means the item is not kept, as for new_project; it is then reached by its id
// alone. A new item that is refreshed later needs a case here.
wxMenuItem** FrameMenus::item_field(MenuCommand command) {
    using C = MenuCommand;
    switch (command) {
        case C::project_properties: return &project_properties_item;
        case C::import_m3u: return &import_m3u_item;
        case C::export_m3u: return &export_m3u_item;
        case C::new_deck: return &new_deck_item;
        case C::delete_deck: return &delete_deck_item;
        case C::move_deck_up: return &move_deck_up_item;
        case C::move_deck_down: return &move_deck_down_item;
        case C::load_file: return &load_file_item;
        case C::load_url: return &load_url_item;
        case C::load_input: return &load_input_item;
        case C::set_intro: return &set_intro_item;
        case C::clear_intro: return &clear_intro_item;
        case C::rename_deck: return &rename_item;
        case C::unload_deck: return &unload_item;
        case C::deck_effects: return &deck_effects_item;
        case C::record_deck: return &record_deck_menu_item;
        case C::play_all: return &play_all_item;
        case C::stop_all: return &stop_all_item;
        case C::play_active: return &play_active_item;
        case C::stop_active: return &stop_active_item;
        case C::toggle_loop: return &toggle_loop_item;
        case C::toggle_mute: return &toggle_mute_item;
        case C::jump_to_time: return &jump_to_item;
        case C::toggle_statusbar: return &statusbar_item;
        case C::toggle_level_meter: return &level_meter_item;
        case C::toggle_theme: return &theme_item;
        case C::toggle_recording: return &record_menu_item;
        case C::toggle_livestream: return &stream_menu_item;
        case C::audio_effects: return &effects_menu_item;
        case C::sleep_timer: return &sleep_timer_menu_item;
        case C::website: return &website_item;
        default: return nullptr;
    }
}

// Three commands are carried out by this class and the rest are passed to the handler port. The
// result may be empty, which the builder takes as nothing to bind.
FrameMenus::Handler FrameMenus::handler_for(MenuCommand command) {
    using C = MenuCommand;
    auto own = [this](void (FrameMenus::*member)(wxCommandEvent&)) {
        return [this, member](wxCommandEvent& event) { (this->*member)(event); };
    };
    switch (command) {
        case C::project_properties: return own(&FrameMenus::_on_project_properties);
        case C::toggle_statusbar: return own(&FrameMenus::_on_toggle_statusbar);
        case C::toggle_level_meter: return own(&FrameMenus::_on_toggle_level_meter);
        default: return ports_.handlers.menu_handler(command);
    }
}

namespace {

/// Builds the six menus from the table, then binds them.
class MenuBarBuilder {
public:
    using Handler = std::function<void(wxCommandEvent&)>;
    // Lives only as a temporary inside build_menu_bar. The handlers it binds stay with the window,
    // so they must not refer to the builder; those made by handler_for hold the FrameMenus object
    // or come from the port.
    MenuBarBuilder(wxFrame& window, const config::ConfigManager& config, FrameMenus& menus,
                   std::function<Handler(MenuCommand)> handler_for)
        : window_(window), config_(config), menus_(menus), handler_for_(std::move(handler_for)) {}

    wxMenuBar* build() {
        auto* bar = new wxMenuBar();
        const auto menus = menu_bar_table();
        // Paired with the table by position, so this order must follow menu_bar_table(). The loop
        // stops at the shorter of the two: a seventh menu in the table needs a seventh builder
        // here to appear.
        wxMenu* (MenuBarBuilder::*builders[])(const MenuSpec&) = {
            &MenuBarBuilder::_create_file_menu,  &MenuBarBuilder::_create_deck_menu,
            &MenuBarBuilder::_create_playback_menu, &MenuBarBuilder::_create_view_menu,
            &MenuBarBuilder::_create_tools_menu, &MenuBarBuilder::_create_help_menu,
        };
        for (std::size_t i = 0; i < menus.size() && i < std::size(builders); ++i)
            bar->Append((this->*builders[i])(menus[i]), to_wx(utils::_(menus[i].title)));
        // Runs last because bindings_ is complete only after every menu has been filled.
        _bind_menu_events();
        return bar;
    }

private:
    wxMenu* _create_file_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }

    wxMenu* _create_deck_menu(const MenuSpec& spec) {
        // Kept because _on_menu_open compares the opened menu with this pointer to know when to
        // refresh the deck items.
        menus_.deck_menu = fill(new wxMenu(), spec);
        return menus_.deck_menu;
    }

    wxMenu* _create_playback_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_view_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_tools_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }
    wxMenu* _create_help_menu(const MenuSpec& spec) { return fill(new wxMenu(), spec); }

    // Appends the rows in table order and returns the same menu, so the callers can build and fill
    // in one expression. For each item or check row it also sets the initial state, stores the
    // item in its FrameMenus field and notes the id for binding.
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
                    // A standard row takes the stock id, which lets the toolkit recognise commands
                    // such as Quit or Preferences. Other rows get a generated id, so two of them
                    // do not answer to the same event.
                    const int id = row.standard != StandardCommand::none ? standard_id(row.standard)
                                                                        : static_cast<int>(wxWindow::NewControlId());
                    const wxItemKind kind = row.kind == MenuRowKind::check ? wxITEM_CHECK : wxITEM_NORMAL;
                    wxMenuItem* item = menu->Append(id, to_wx(menu_row_label(row)), wxEmptyString, kind);
                    apply_initial_state(item, row.initial);
                    if (wxMenuItem** field = menus_.item_field(row.command)) *field = item;
                    bindings_.emplace_back(row.command, item->GetId());
                    break;
                }
            }
        }
        return menu;
    }

    // Makes the submenu for a row and remembers the two that are filled or refreshed later.
    // Another command gets an empty menu, not null, since AppendSubMenu needs a menu to attach.
    wxMenu* submenu(MenuCommand command) {
        if (command == MenuCommand::recent_files) {
            menus_.recent_menu = new wxMenu();  // the project commands fill it
            return menus_.recent_menu;
        }
        if (command == MenuCommand::output_device) {
            // The empty getter stands for the selected deck, and true makes the fill keep the
            // items, which _update_deck_output_device_menu_items needs.
            menus_.deck_output_device_menu = menus_._create_deck_output_device_menu({}, true);
            return menus_.deck_output_device_menu;
        }
        return new wxMenu();
    }

    // A new item is enabled and unticked, so only departures from that need a call. The two ticked
    // states belong on check rows, as the toolkit allows Check only on a checkable item.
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
                // A missing setting counts as true. _on_toggle_level_meter writes the same key, so
                // the tick comes back as it was left.
                item->Check(config_.getboolean_or("UI", "show_level_meter", true));
                break;
        }
    }

    /// Items by their id: the standard ones by their standard identifier, the others by the
    /// fresh identifier of their item.
    void _bind_menu_events() {
        // The id passed to Bind limits each handler to its own item. Rows with an empty handler
        // are skipped, because calling an empty std::function would throw.
        for (const auto& [command, id] : bindings_)
            if (Handler handler = handler_for_(command)) window_.Bind(wxEVT_MENU, std::move(handler), id);
    }

    wxFrame& window_;
    const config::ConfigManager& config_;
    FrameMenus& menus_;
    std::function<Handler(MenuCommand)> handler_for_;
    std::vector<std::pair<MenuCommand, int>> bindings_;
};

}  // namespace

// --- the bar and its refresh -----------------------------------------------------------------------

wxMenuBar* FrameMenus::build_menu_bar() {
    // build() fills the item fields and deck_menu of this object as a side effect, so the
    // refreshes below must come after it; before it they would find null items and return.
    wxMenuBar* bar =
        MenuBarBuilder(ports_.window, ports_.config, *this, [this](MenuCommand command) { return handler_for(command); })
            .build();
    // Each call adds another binding and the handler skips its event, so the bar should be built
    // once per window; a second build would refresh twice per opening.
    ports_.window.Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) { _on_menu_open(event); });
    _update_deck_menu_items();
    _update_stream_menu_item();
    return bar;
}

void FrameMenus::_on_menu_open(wxMenuEvent& event) {
    const wxMenu* menu = event.GetMenu();
    // Comparing pointers is enough, as the menus live as long as the bar. The livestream item is
    // asked for its own menu, so that branch holds wherever the table places the item.
    if (menu && menu == deck_menu) {
        _update_deck_menu_items();
    } else if (menu && stream_menu_item && menu == stream_menu_item->GetMenu()) {
        ports_.livestream.update_streaming_ui();  // the check box, then this item
    }
    // Lets other handlers of the event run too, the toolkit's own among them.
    event.Skip();
}

DeckControls FrameMenus::selected() const {
    return ports_.commands.selection.selected_deck();
}

// Works out every state anew from the selected deck and the mixer, so it can be called at any
// time. That happens when the bar is built, when the Deck menu opens and before a menu key is
// acted on.
void FrameMenus::_update_deck_menu_items() {
    // This one field stands for the whole bar: it is null until the builder has filled the fields.
    if (!unload_item) return;
    const auto deck = selected();
    std::optional<DeckView> view;
    // Without a selected deck the view stays empty and the position stays -1, and
    // deck_menu_enables decides the states from that.
    int position = -1;
    MixerControls& mixer = ports_.mixer;
    if (deck) {
        view = make_deck_view(deck, FrameController::is_missing_local_deck_file(deck), mixer.is_deck_recording(deck.deck_id()));
        position = mixer.index_of_deck(deck.deck_id());
    }
    const DeckMenuEnables e = deck_menu_enables(view, position, mixer.num_decks());
    const std::pair<wxMenuItem*, bool> states[] = {
        {load_file_item, e.load_file},     {load_url_item, e.load_url},         {load_input_item, e.load_input},
        {set_intro_item, e.set_intro},     {clear_intro_item, e.clear_intro},   {rename_item, e.rename},
        {unload_item, e.unload},           {delete_deck_item, e.delete_deck},   {deck_effects_item, e.deck_effects},
        {move_deck_up_item, e.move_up},    {move_deck_down_item, e.move_down},  {record_deck_menu_item, e.record_deck},
    };
    // A field is null when the table has no such row, so each is checked. Enable is called only on
    // a change, so opening the menu causes no needless toolkit updates; the record label below is
    // compared for the same reason.
    for (const auto& [item, enabled] : states)
        if (item && item->IsEnabled() != enabled) item->Enable(enabled);
    // The submenu's rows depend on the selected deck as well, so they are refreshed in the same
    // pass.
    _update_deck_output_device_menu_items();
    if (record_deck_menu_item) {
        const wxString label = to_wx(e.record_label);
        if (record_deck_menu_item->GetItemLabel() != label) record_deck_menu_item->SetItemLabel(label);
    }
}

void FrameMenus::set_record_label(bool recording) {
    if (record_menu_item) record_menu_item->SetItemLabel(to_wx(record_menu_label(recording)));
}

void FrameMenus::_update_stream_menu_item() {
    if (!stream_menu_item) return;
    const bool streaming = ports_.mixer.is_streaming();
    const wxString label = to_wx(stream_menu_label(streaming));
    if (stream_menu_item->GetItemLabel() != label) stream_menu_item->SetItemLabel(label);
    // A running stream keeps the item enabled even if a new one could not be started, because the
    // same item is used to stop it.
    stream_menu_item->Enable(streaming || ports_.livestream.can_start_livestream());
}

// --- output-device submenus ------------------------------------------------------------------------

wxMenu* FrameMenus::_create_deck_output_device_menu(DeckGetter deck_getter, bool store_items) {
    // The getter is called at each use and not once, so a menu made without one follows the
    // selection.
    if (!deck_getter) deck_getter = [this] { return selected(); };
    auto* menu = new wxMenu();
    // The choices the menu shows now (a refill of the Deck menu's submenu replaces them).
    auto shown = std::make_shared<std::shared_ptr<const OutputDeviceChoices>>();
    // The outer pointer is shared with the handler below and, for the stored menu, with
    // deck_output_device_shown_. A refill swaps the inner pointer, so the handler sees the new
    // choices without being bound again.
    _fill_deck_output_device_menu(menu, deck_getter, *shown, store_items);
    // The first storing call sets this and later ones leave it alone, so it stays tied to that
    // first menu.
    if (store_items && !deck_output_device_shown_) deck_output_device_shown_ = shown;  // the menu bar's, built first
    // One handler for the menu's items: the item's position tells its choice.
    menu->Bind(wxEVT_MENU, [this, menu, deck_getter, shown](wxCommandEvent& event) {
        const wxMenuItem* chosen = menu->FindItem(event.GetId());
        // The position works as an index because the fill keeps row i for choice i. The third
        // item, for example, has position 2 and stands for choices[2].
        const int position = chosen ? menu->GetMenuItems().IndexOf(const_cast<wxMenuItem*>(chosen)) : wxNOT_FOUND;
        // A copy of the pointer keeps this list alive to the end of the handler, even if a refill
        // replaces *shown in the meantime.
        const std::shared_ptr<const OutputDeviceChoices> choices = *shown;
        if (position == wxNOT_FOUND || !choices || static_cast<std::size_t>(position) >= choices->choices.size()) {
            // The item matches no choice, so the event is left to other handlers.
            event.Skip();
            return;
        }
        // Asked for now, at the moment of choice; without a deck the choice has no effect.
        const DeckControls deck = deck_getter();
        if (!deck) return;
        const std::optional<int> value = choices->choices[static_cast<std::size_t>(position)].value;
        _apply_deck_output_device(deck, value, choices->device_name(value));
    });
    return menu;
}

void FrameMenus::_fill_deck_output_device_menu(wxMenu* menu, const DeckGetter& deck_getter,
                                               std::shared_ptr<const OutputDeviceChoices>& shown, bool store_items) {
    // Until the devices have been listed, the choices are made from an empty list. The result is
    // kept in output_choices_, so menus created in the meantime share it.
    if (!output_choices_) output_choices_ = std::make_shared<const OutputDeviceChoices>(output_device_choices({}));
    shown = output_choices_;
    // Stays empty both without a deck and for a deck that has no device of its own; either way the
    // choice with an empty value is the one ticked.
    std::optional<int> current;
    if (const DeckControls deck = deck_getter()) current = deck.output_device_id();
    // A menu that already has items keeps them, relabelled where a choice changed; only the rows
    // it lacks are added and those it has too many removed. A screen reader then hears no menu
    // torn down and built again when the device list arrives after the window is up.
    std::vector<std::pair<wxMenuItem*, std::optional<int>>> items;
    const std::size_t count = shown->choices.size();
    for (std::size_t position = 0; position < count; ++position) {
        const auto& choice = shown->choices[position];
        const wxString label = escape_menu_label(choice.label);
        // Reuses the row at this position or appends one. With one row and four choices, row 0 is
        // reused and rows 1 to 3 are added; with four rows and two choices, both are reused and
        // the loop further down removes the last two from the end.
        wxMenuItem* item = position < menu->GetMenuItemCount() ? menu->FindItemByPosition(position)
                                                               : menu->AppendRadioItem(wxID_ANY, label);
        if (item->GetItemLabel() != label) item->SetItemLabel(label);
        // These are radio items, so ticking one unticks the others of its group and nothing has to
        // be cleared by hand.
        if (choice.value == current) item->Check(true);
        items.emplace_back(item, choice.value);
    }
    while (menu->GetMenuItemCount() > count) menu->Destroy(menu->FindItemByPosition(menu->GetMenuItemCount() - 1));
    // The stored list is replaced as a whole after the surplus rows are destroyed, so it holds no
    // pointer to a removed item.
    if (store_items) {
        deck_output_device_items_ = std::move(items);
        has_deck_output_device_items_ = true;
    }
}

// Lists the devices in a background job, as asking the engine may take a while, and posts the
// result back to the GUI thread. Until then the submenu shows the choices it was built with.
void FrameMenus::list_output_devices(BackgroundWork& work) {
    // The mixer controls and the dispatcher handle are copied here, on the calling thread, so the
    // job itself does not read ports_.
    const MixerControls mixer = ports_.mixer;
    const UiDispatcher::Handle ui = ports_.ui;
    // The window's close waits for this job before the services stop; the menus are reached only
    // through the dispatcher.
    const bool started = work.run([this, ui, mixer] {
        // Declared outside the try block so that a failure still posts a list, an empty one, and
        // the menu is filled the same way in both cases.
        std::vector<OutputDeviceRow> devices;
        try {
            devices = mixer.output_devices();
        } catch (const std::exception&) {
            // The engine logs its own failures; the menu keeps "Use Global Default".
        }
        // The lambda is mutable so that the captured vector can be moved on to the menu code; in a
        // const closure std::move would end in a copy.
        ui.post([this, devices = std::move(devices)]() mutable { _on_output_devices_listed(std::move(devices)); });
    });
    // When the job was not accepted nothing will be posted, so the empty list is applied directly.
    if (!started) _on_output_devices_listed({});
}

void FrameMenus::_on_output_devices_listed(std::vector<OutputDeviceRow> devices) {
    // A new object is made and the old one left untouched, so a menu that still shows the old
    // choices keeps matching them. It is stored even when there is no submenu yet, for the menus
    // made later.
    output_choices_ = std::make_shared<const OutputDeviceChoices>(output_device_choices(std::move(devices)));
    wxMenu* menu = deck_output_device_menu;
    if (!menu || !deck_output_device_shown_) return;
    // Writes through the pointer the submenu's handler reads, so the labels and the choices behind
    // them change together.
    _fill_deck_output_device_menu(menu, [this] { return selected(); }, *deck_output_device_shown_, true);
    // Rows appended by the refill start out enabled, so they are matched to the selected deck
    // here.
    _update_deck_output_device_menu_items();
}

void FrameMenus::_update_deck_output_device_menu_items() {
    if (!has_deck_output_device_items_) return;
    const DeckControls deck = selected();
    const std::optional<int> current = deck ? deck.output_device_id() : std::nullopt;
    for (auto& [item, value] : deck_output_device_items_) {
        // Without a deck every row is disabled and the tick stays where it was.
        item->Enable(static_cast<bool>(deck));
        if (deck && value == current) item->Check(true);
    }
}

void FrameMenus::_apply_deck_output_device(const DeckControls& deck, std::optional<int> device_id,
                                           std::string device_name) {
    // An empty id means the global default, so the name passed in is replaced by a fixed one.
    if (!device_id) device_name = "default";
    // The mixer is changed before the panel is refreshed, so that the refresh finds the new
    // device. Marking the project modified makes the choice count as an unsaved change.
    ports_.mixer.set_deck_output_device(deck.deck_id(), device_id, device_name);
    ports_.commands.status.set_status_text(format_text(utils::_("Output device updated for {}"), deck.name()), 0);
    ports_.commands.views.update_deck_panel(deck.deck_id());
    ports_.project.mark_project_modified();
}

// --- View menu -------------------------------------------------------------------------------------

void FrameMenus::_on_toggle_statusbar(wxCommandEvent&) {
    wxStatusBar* bar = ports_.window.GetStatusBar();
    if (!statusbar_item || !bar) return;
    // The tick has already changed when this runs, flipped by the toolkit or by the key handler in
    // _add_menu_keys_to_table, so it gives the wanted state and must not be inverted again.
    const bool visible = statusbar_item->IsChecked();
    bar->Show(visible);
    ports_.commands.speech.speak(visible ? utils::_("Status bar visible") : utils::_("Status bar not visible"));
    // Showing or hiding the bar changes the room left for the content, so the frame is made to lay
    // itself out again.
    ports_.window.SendSizeEvent();
    ports_.window.Layout();
}

void FrameMenus::_on_toggle_level_meter(wxCommandEvent&) {
    if (!level_meter_item) return;
    const bool visible = level_meter_item->IsChecked();
    // Stored as text under the key that apply_initial_state reads back as a boolean, and saved at
    // once so that it does not depend on an orderly exit.
    ports_.config.set_text("UI", "show_level_meter", visible ? "True" : "False");
    ports_.config.save();
    ports_.level_meter.show_level_meter(visible);
}

// --- project properties ----------------------------------------------------------------------------

void FrameMenus::_on_project_properties(wxCommandEvent&) {
    ProjectPropertiesDialog dialog(&ports_.window, ports_.mixer.automation_values(), &ports_.theme);
    if (dialog.ShowModal() != wxID_OK) return;
    // OK alone does not mark the project modified; that depends on apply_project_properties
    // returning true.
    if (ports_.mixer.apply_project_properties(dialog.get_values())) ports_.project.mark_project_modified();
}

}  // namespace zentavo::gui
