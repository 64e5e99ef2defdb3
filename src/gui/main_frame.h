// The main window: owns the program's long-lived objects (through the session), the theme
// manager, the status bar, the position timer and the dispatcher through which other threads
// reach it, and assembles the window from its panels and its parts: the menus, the transport,
// the deck commands, the accelerator table's handlers, the recording commands and the tools.
// The parts and panels know only the ports it hands them (it implements them and passes each
// call on to the part or panel that shows it); their refreshes of the decks come back to it as
// events on the one stream.
// Threads: GUI thread only. The engine's hooks reach it as one event stream, applied on the GUI
// thread by _on_engine_event; other threads post through the dispatcher. Both drop everything
// once the window has closed.
#pragma once

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/announcement_batch.h"
#include "gui/core/deck_controls.h"
#include "gui/core/engine_event_stream.h"
#include "gui/core/frame_controller.h"
#include "gui/core/frame_ports.h"
#include "gui/core/mixer_controls.h"
#include "gui/core/service_hooks.h"
#include "gui/core/theme_model.h"
#include "gui/core/window_ports.h"
#include "gui/frame_handler_ports.h"
#include "gui/core/ui_dispatcher.h"

class wxPanel;
class wxBoxSizer;

namespace zentavo::audio {
class AudioEngine;
class IcecastStreamer;
class Mixer;
class Recorder;
}  // namespace zentavo::audio
namespace zentavo::config {
class ConfigManager;
}
namespace zentavo::session {
class Session;
}
namespace zentavo::utils {
class TTSManager;
}

namespace zentavo::gui {

class DecodeTasks;
class ProjectCommands;
class DeckListPanel;
class FrameDeckCommands;
class FrameMenus;
class FrameRecording;
class FrameShortcuts;
class FrameTools;
class FrameTransport;
class MixerPanel;
class ThemeManager;

class MainFrame : public wxFrame,
                  private StatusPort,
                  private SpeechPort,
                  private DeckViewPort,
                  private ProjectStatePort,
                  private DeckSelectionPort,
                  private ProjectFilePort,
                  private ProjectDocumentPort,
                  private RecentFilesPort,
                  private SelectedDeckViewPort,
                  private EffectTrackingPort,
                  private LivestreamViewPort,
                  private LevelMeterViewPort,
                  private MenuHandlerPort,
                  private ShortcutHandlerPort,
                  private FrameViews {
public:
    MainFrame();
    ~MainFrame() override;

    /// The error text when the audio services could not be started (the frame is then unusable
    /// and must be destroyed without being shown); empty otherwise.
    const std::string& start_error() const { return start_error_; }

    // --- services (all owned by the session) ----------------------------------------------------
    session::Session& session() { return *session_; }
    config::ConfigManager& config_manager();
    /// The decks, the mixer and the services beside it, as the views reach them.
    MixerControls& mixer_port() { return *mixer_port_; }
    // The engine's objects themselves, for the window tests (the views use mixer_port()).
    audio::AudioEngine& audio_engine();
    audio::Recorder& recorder();
    audio::IcecastStreamer& streamer();
    audio::Mixer& mixer();
    utils::TTSManager& tts_manager();
    ThemeManager& theme_manager() { return *theme_manager_; }
    DecodeTasks& decode_tasks() { return *decode_tasks_; }
    FrameController& controller() { return *controller_; }
    /// The commands that act on one deck (load, intro clip, play/pause, stop, toggles, unload).
    FrameDeckCommands& deck_commands() { return *deck_commands_; }
    UiDispatcher::Handle dispatcher() const { return dispatcher_.handle(); }

    std::optional<std::string> current_project_file;

    // --- status bar -----------------------------------------------------------------------------
    void set_status_text(const std::string& text, int field = 0) override;
    std::string status_text(int field = 0) const;
    /// Writes field 0 and speaks the same text.
    void announce(const std::string& text);
    /// While a batch is open, field 0 and speech are joined and given when it closes.
    AnnouncementBatch& announcements() { return announcements_; }

    // --- readiness ------------------------------------------------------------------------------
    bool _ensure_deck_ready_for_playback(const DeckControls& deck);

    // --- ports through which the panels, menus and commands reach each other ----------------------
    StatusPort& status_port() { return *this; }
    SpeechPort& speech_port() { return *this; }
    /// Deck refreshes go out as DeckChanged on the event stream.
    DeckViewPort& deck_views() { return *this; }
    /// The deck list's selection (none until the deck list exists).
    DeckSelectionPort& deck_selection() { return *this; }
    ProjectFilePort& project_port() { return *this; }
    ProjectDocumentPort& document_port() { return *this; }
    RecentFilesPort& recent_files() { return *this; }
    /// The Deck menu and the position display (nothing until they exist).
    SelectedDeckViewPort& selected_deck_views() { return *this; }
    EffectTrackingPort& effect_tracking() { return *this; }
    /// The mixer panel's livestream check box and the Tools menu's item.
    LivestreamViewPort& livestream_views() { return *this; }
    /// Status, speech, deck views and selection together.
    CommandPorts command_ports() { return {*this, *this, *this, *this}; }
    /// The one stream of engine and command events, as the parts push into it.
    EngineEventStream::Sink events() const { return engine_events_.sink(); }

    /// Adds an entry to the frame's accelerator table (installed by setup_keyboard_shortcuts).
    void add_keyboard_shortcut(int modifiers, int key_code, std::function<void(wxCommandEvent&)> handler);
    /// Installs the frame's accelerator table: the window's keys in their order, then the menu
    /// keys the toolkit does not deliver from the menu (frame_command_handlers.cpp).
    void setup_keyboard_shortcuts();
    /// Puts every menu key the table does not hold yet into it (frame_command_handlers.cpp).
    void _add_menu_keys_to_table();

    // --- the window's parts -----------------------------------------------------------------------
    /// The menu bar's items, their refresh and the output-device submenus (frame_menus.h).
    FrameMenus& menus() { return *menus_; }
    /// Seeking, jump to time, the position slider, the refresh and the focus cycle (frame_transport.h).
    FrameTransport& transport() { return *transport_; }
    /// The master and deck recordings and the live stream (frame_recording.h).
    FrameRecording& recording() { return *recording_; }
    /// Effects dialog, sleep timer, options and their settings, help, website, About (frame_tools.h).
    FrameTools& tools() { return *tools_; }

    // --- project state --------------------------------------------------------------------------
    bool project_modified() const override { return _project_modified; }
    void _mark_project_modified();
    void _clear_project_modified();
    /// The title from current_project_file and the modified flag.
    void _update_window_title();
    /// New, Open, Save, Save As and Recent Files.
    ProjectCommands& project_commands() { return *project_commands_; }
    bool check_unsaved_changes() override;

    // --- theme ----------------------------------------------------------------------------------
    void _on_theme_changed(const std::string& theme_name);
    void _apply_current_theme();
    void _on_toggle_theme(wxCommandEvent& event);

    // --- timers ---------------------------------------------------------------------------------
    wxTimer& position_timer() { return _position_timer; }

    // --- layout ---------------------------------------------------------------------------------
    wxPanel* main_panel() const { return main_panel_; }
    /// The mixer panel: modes, global transport, livestream, master volume.
    MixerPanel* mixer_panel() const override { return mixer_panel_; }
    wxPanel* active_deck_panel() const { return active_deck_panel_; }
    /// The deck list and the selected deck's controls (the active-deck panel itself).
    DeckListPanel* deck_list_panel() const override { return deck_list_panel_; }

    // --- close ----------------------------------------------------------------------------------
    void _on_close(wxCloseEvent& event);
    void _on_exit(wxCommandEvent& event);
    /// Opens a project through the project commands; throws when it fails or they are gone.
    void _open_project_file(const std::string& path) { open_project_file(path); }

private:
    // SpeechPort, DeckViewPort.
    void speak(const std::string& text) override;
    void speak_now(const std::string& text);
    void write_status_field(const std::string& text, int field);
    void update_global_play_button() override;
    void update_deck_panel(int deck_id) override;
    // DeckSelectionPort (the deck list panel's), ProjectFilePort and RecentFilesPort (the project
    // commands'), SelectedDeckViewPort (the menus' and the transport's), EffectTrackingPort.
    DeckControls selected_deck() const override;
    void select_deck_at(int position) override;
    void focus_deck_list() override;
    void mark_project_modified() override { _mark_project_modified(); }
    void open_project_file(const std::string& path) override;
    bool save_project() override;
    void update_recent_files_menu() override;
    // ProjectDocumentPort
    std::optional<std::string>& project_file() override { return current_project_file; }
    void clear_project_modified() override { _clear_project_modified(); }
    void update_window_title() override { _update_window_title(); }
    void update_deck_menu() override;
    void update_position_display() override;
    void track_effect_changes(const DeckControls& deck) override;
    // LivestreamViewPort, LevelMeterViewPort, MenuHandlerPort (frame_command_handlers.cpp).
    void update_streaming_ui() override;
    bool can_start_livestream() override;
    void show_level_meter(bool visible) override;
    MenuHandlerPort::Handler menu_handler(MenuCommand command) override;
    ShortcutHandlerPort::Handler shortcut_handler(const ShortcutEntry& entry) override;
    /// A deck's row and panel (or with -1 the whole list) and the global play button.
    void _show_deck_changed(int deck_id);
    /// The mixer panel, the status fields and the deck list after a project replaced the mixer.
    void _show_mixer_replaced();

    /// Applies one engine event to the views and speech (GUI thread, while open).
    void _on_engine_event(const EngineEvent& event);
    /// Installs the bar FrameMenus builds and the frame's Deck and Recent Files menu updaters.
    void _create_menu_bar();
    /// The recording and tool commands, and the hooks' handlers of the recorder, the streamer
    /// and the deck recorders.
    void _install_recording_and_tools();
    void _create_ui();
    /// The mixer panel's container (modes, global transport, livestream, master volume).
    wxPanel* create_mixer_panel(wxWindow* parent);
    /// The active-deck panel's container (deck list and the selected deck's controls).
    wxPanel* create_active_deck_panel(wxWindow* parent);
    /// Binds the active-deck panel's buttons, sliders, check boxes and context-menu commands to
    /// the deck commands.
    void _bind_active_deck_controls();
    void _create_status_bar();
    void _apply_window_settings();
    void _on_routing_error(const std::string& message);
    void _on_deck_playback_end(int deck_id);
    void _on_mixer_mode_changed(const std::string& old_mode, const std::string& new_mode);
    void _on_position_timer(wxTimerEvent& event);
    void release_services();

    std::string start_error_;
    /// What the services replaced while they were built (told once the status bar exists).
    std::vector<std::string> start_warnings_;
    bool collect_start_warnings_ = true;
    UiDispatcher dispatcher_;
    EngineEventStream engine_events_;  // after the dispatcher it posts through
    AnnouncementBatch announcements_;
    std::unique_ptr<session::Session> session_;
    std::unique_ptr<MixerControls> mixer_port_;
    std::unique_ptr<ThemeManager> theme_manager_;
    ThemeModel::ListenerId theme_listener_ = 0;
    std::unique_ptr<DecodeTasks> decode_tasks_;
    std::unique_ptr<FrameController> controller_;
    std::unique_ptr<ProjectCommands> project_commands_;
    std::unique_ptr<FrameDeckCommands> deck_commands_;
    std::unique_ptr<FrameTransport> transport_;
    std::unique_ptr<FrameShortcuts> shortcuts_;  // the handlers of the accelerator table
    std::unique_ptr<FrameMenus> menus_;
    std::unique_ptr<FrameRecording> recording_;
    std::unique_ptr<FrameTools> tools_;
    bool _project_modified = false;

    wxPanel* main_panel_ = nullptr;
    MixerPanel* mixer_panel_ = nullptr;
    wxPanel* active_deck_panel_ = nullptr;
    DeckListPanel* deck_list_panel_ = nullptr;
    std::vector<wxAcceleratorEntry> accelerator_entries_;

    wxTimer _position_timer;
    bool closed_ = false;
};

}  // namespace zentavo::gui
