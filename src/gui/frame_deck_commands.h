// The main window's deck commands as the menus, keys and panels call them: the wx dialogs the
// commands show, the project state they change, and the handlers that take the selected deck.
// The rules are DeckCommands' (gui/core); this class only supplies the toolkit.
// Threads: GUI thread only.
#pragma once

#include <memory>

#include "gui/core/deck_commands.h"
#include "gui/core/deck_controls.h"
#include "gui/core/input_device_rows.h"
#include "gui/core/window_ports.h"

class wxWindow;

namespace zentavo::config {
class ConfigManager;
}

namespace zentavo::gui {

class DecodeTasks;
class FrameController;
class MixerControls;

class FrameDeckCommands : private DeckCommandDialogs, private DeckProjectPort {
public:
    /// `parent` holds the dialogs; every reference outlives the commands.
    FrameDeckCommands(wxWindow& parent, MixerControls& mixer, config::ConfigManager& config, StatusPort& status,
                      DeckViewPort& views, DeckSelectionPort& selection, ProjectFilePort& project,
                      RecentFilesPort& recent_files, FrameController& controller, DecodeTasks& decode_tasks);

    void _on_deck_load_file(const DeckControls& deck) { commands_.load_file(deck.handle()); }
    void _on_deck_load_url(const DeckControls& deck) { commands_.load_url(deck.handle()); }
    void _on_deck_load_soundcard_input(const DeckControls& deck) { commands_.load_soundcard_input(deck.handle()); }
    void _on_deck_set_intro_file(const DeckControls& deck) { commands_.set_intro_file(deck.handle()); }
    void _on_deck_clear_intro_file(const DeckControls& deck) { commands_.clear_intro_file(deck.handle()); }

    // The same for the deck the deck list has selected (nothing without one).
    void _on_selected_deck_load_file() { _on_deck_load_file(selected()); }
    void _on_selected_deck_load_url() { _on_deck_load_url(selected()); }
    void _on_selected_deck_load_soundcard_input() { _on_deck_load_soundcard_input(selected()); }
    void _on_selected_deck_set_intro_file() { _on_deck_set_intro_file(selected()); }
    void _on_selected_deck_clear_intro_file() { _on_deck_clear_intro_file(selected()); }
    void _on_active_play_pause() { commands_.play_pause(selected().handle()); }
    void _on_active_stop() { commands_.stop(selected().handle()); }
    void _on_active_toggle_loop() { commands_.toggle_loop(selected().handle()); }
    void _on_active_toggle_mute() { commands_.toggle_mute(selected().handle()); }
    void _on_active_unload() { commands_.unload(selected().handle()); }

private:
    DeckControls selected() const;
    // DeckCommandDialogs
    std::optional<std::string> choose_existing_file(const std::string& title, const std::string& wildcard) override;
    std::optional<std::string> ask_text(const std::string& prompt, const std::string& caption,
                                        const std::string& initial) override;
    std::optional<std::string> ask_url(const std::string& prompt, const std::string& caption,
                                       const std::string& initial) override;
    std::optional<InputDevice> choose_input_device() override;
    void show_error(const std::string& message, const std::string& caption) override;
    // DeckProjectPort
    void mark_project_modified() override;
    void add_recent_file(const std::string& path) override;

    wxWindow& parent_;
    config::ConfigManager& config_;
    DeckSelectionPort& selection_;
    ProjectFilePort& project_;
    RecentFilesPort& recent_files_;
    DeckCommands commands_;
};

}  // namespace zentavo::gui
