#include "gui/main_frame.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <stdexcept>
#include <variant>

#include "config/config_manager.h"
#include "gui/core/decode_tasks.h"
#include "gui/core/mixer_panel_model.h"
#include "gui/core/project_lifecycle.h"
#include "gui/project_commands.h"
#include "gui/panels/deck_list_panel.h"
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/universal_list_ctrl.h"
#include "gui/core/text_format.h"
#include "gui/first_draw.h"
#include "gui/frame_deck_commands.h"
#include "gui/frame_menus.h"
#include "gui/frame_recording.h"
#include "gui/frame_shortcuts.h"
#include "gui/frame_tools.h"
#include "gui/frame_transport.h"
#include "gui/panels/level_meter_panel.h"
#include "gui/panels/mixer_panel.h"
#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/ffmpeg_probe.h"
#include "utils/i18n.h"
#include "utils/logger.h"
#include "utils/tts/tts_manager.h"

namespace zentavo::gui {

namespace {


constexpr int FRAME_WIDTH = 1200;
constexpr int FRAME_HEIGHT = 800;
constexpr int POSITION_TIMER_MS = 250;
/// The background work of the start waits for the frame's first drawing at most this long.
constexpr std::chrono::milliseconds BACKGROUND_START_LIMIT{1500};

void post_to_app(UiDispatcher::Work work) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(work));
}

/// One call operator per event type, for std::visit.
template <typename... Handlers>
struct EventVisitor : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
EventVisitor(Handlers...) -> EventVisitor<Handlers...>;

}  // namespace

MainFrame::MainFrame()
    // 1. The frame: title and size.
    : wxFrame(nullptr, wxID_ANY, to_wx(initial_frame_title()), wxDefaultPosition, wxSize(FRAME_WIDTH, FRAME_HEIGHT)),
      dispatcher_(&post_to_app),
      engine_events_(dispatcher_.handle(), [this](const EngineEvent& event) { _on_engine_event(event); }),
      announcements_([this](const std::string& text) { write_status_field(text, 0); },
                     [this](const std::string& text) { speak_now(text); }) {
    // 2.-8. Settings store, engine, master recorder, live streamer, mixer (which starts the master
    // output), automation values and speech manager, then their hooks before anything can fire.
    try {
        session::SessionOptions options;
        options.sample_rate_fallback = 44100;
        options.queue_blocks_fallback = 128;
        options.master_recorder = true;
        options.missing_project_keys = session::MissingProjectKey::Default;
        options.decode_on_load = false;
        // A setting that cannot be used is replaced for this run (the file keeps it until Options
        // is saved) and the operator is told once the window is up.
        options.replace_unusable_audio_settings = true;
        options.on_warning = [this](const std::string& message) {
            if (collect_start_warnings_) start_warnings_.push_back(message);
        };
        session_ = std::make_unique<session::Session>(std::move(options));
        collect_start_warnings_ = false;
    } catch (const std::exception& e) {
        // An engine or master output that cannot start: the program tells the operator and ends.
        start_error_ = e.what();
        utils::get_logger("main_frame").error("Failed to start the audio services: {}", start_error_);
        return;
    }
    mixer_port_ = std::make_unique<MixerControls>(*session_);
    install_service_hooks(*session_, engine_events_.sink());
    decode_tasks_ = std::make_unique<DecodeTasks>(mixer_port_->mixer());
    controller_ = std::make_unique<FrameController>(mixer_port_->mixer(), static_cast<StatusPort&>(*this), static_cast<SpeechPort&>(*this),
                                                   static_cast<DeckViewPort&>(*this), decode_tasks_.get());
    // 9. Theme manager and its listener (the dialogs of the parts below use it).
    theme_manager_ = std::make_unique<ThemeManager>(&config_manager());
    theme_listener_ = theme_manager_->register_callback([this](const std::string& name) { _on_theme_changed(name); });

    deck_commands_ = std::make_unique<FrameDeckCommands>(*this, *mixer_port_, config_manager(), status_port(), deck_views(),
                                                         deck_selection(), project_port(), recent_files(),
                                                         *controller_, *decode_tasks_);
    transport_ = std::make_unique<FrameTransport>(FrameTransport::Ports{*this, *mixer_port_, dispatcher_.handle(),
                                                                        status_port(), speech_port(), deck_selection(),
                                                                        *this, *controller_, *decode_tasks_});
    shortcuts_ = std::make_unique<FrameShortcuts>(FrameShortcuts::Ports{
        *mixer_port_, command_ports(), project_port(), *this, *deck_commands_, *this});
    menus_ = std::make_unique<FrameMenus>(FrameMenus::Ports{*this, config_manager(), *mixer_port_, *theme_manager_,
                                                            dispatcher_.handle(), command_ports(), project_port(),
                                                            livestream_views(), *this, *this});
    recording_ = std::make_unique<FrameRecording>(FrameRecording::Ports{
        *this, *session_, dispatcher_.handle(), command_ports(), *menus_, livestream_views()});
    tools_ = std::make_unique<FrameTools>(FrameTools::Ports{*this, *session_, *mixer_port_, *theme_manager_,
                                                            dispatcher_.handle(), command_ports(), livestream_views(),
                                                            document_port()});

    // 10. Untitled, unmodified project.
    current_project_file.reset();
    _project_modified = false;

    // 11. Effect-chain change tracking and the project commands (open, save, recent files).
    project_commands_ = std::make_unique<ProjectCommands>(ProjectCommands::Ports{
        *this, *session_, *mixer_port_, dispatcher_.handle(), engine_events_.sink(), status_port(), speech_port(),
        announcements_, deck_views(), project_port(), document_port(), *tools_, *decode_tasks_});

    // 12. The playlist service joins here.

    // 13. Menu bar.
    _create_menu_bar();

    // 14.-15. Window content and status bar.
    _create_ui();
    _create_status_bar();
    if (!start_warnings_.empty()) {
        std::string message;
        for (const auto& warning : start_warnings_) message += (message.empty() ? "" : "; ") + warning;
        announce(message);
    }

    // 17. Keyboard focus on the deck list once the loop runs.
    if (config_manager().getboolean_or("UI", "deck_list_focus", true)) {
        dispatcher_.post([this] { focus_deck_list(); });
    }

    // 18. Window size (the theme, step 19, comes last).
    _apply_window_settings();

    // 20.-21. Keyboard shortcuts and the close handler.
    setup_keyboard_shortcuts();
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::_on_close, this);

    // 22. The mode, active-deck and playback-end events come with the others (step 8).

    // 23. Recording, live-stream and tool commands; the live stream at start (without error boxes).
    _install_recording_and_tools();

    // 24.-25. Position timer (running); the sleep timer (stopped) is the tools'.
    _position_timer.SetOwner(this);
    Bind(wxEVT_TIMER, &MainFrame::_on_position_timer, this, _position_timer.GetId());
    _position_timer.Start(POSITION_TIMER_MS);

    // 19. The theme, on every window the steps above made, before the frame is first shown: the
    // first layout and drawing then have its colours. Applied after the first layout, every colour
    // set restyles, lays out and draws the whole window again while the operator waits for it.
    _apply_current_theme();
}

MainFrame::~MainFrame() {
    _position_timer.Stop();
    if (tools_) tools_->sleep_timer().Stop();
    release_services();
}

void MainFrame::release_services() {
    // Order: nothing posted runs any more, no hook reaches the window, background decodes end,
    // then the services stop and are destroyed (mixer first, engine last).
    dispatcher_.close();
    engine_events_.close();
    if (tools_) tools_->stop();
    if (deck_list_panel_) deck_list_panel_->finish_teardowns();
    if (theme_manager_ && theme_listener_) theme_manager_->unregister_callback(theme_listener_);
    theme_listener_ = 0;
    if (session_) clear_service_hooks(*session_);
    if (decode_tasks_) decode_tasks_->stop();
    if (session_) session_->shutdown();
    project_commands_.reset();
    deck_commands_.reset();
    controller_.reset();
    decode_tasks_.reset();
    if (mixer_port_) mixer_port_->detach_speech();
    mixer_port_.reset();
    session_.reset();  // mixer first, then streamer and recorder (a running recording is finished), engine last
}

void MainFrame::_on_engine_event(const EngineEvent& event) {
    // The one place the engine's events reach the views and speech, on the GUI thread while the
    // window is open. A view not built yet shows the state when it is.
    std::visit(EventVisitor{
                   [this](const DeckPlaybackEnded& e) { _on_deck_playback_end(e.deck_id); },
                   [this](const ActiveDeckChanged& e) {
                       if (mixer_panel_) mixer_panel_->_update_active_deck_ui(e.deck_id);
                   },
                   [this](const ModeChanged& e) { _on_mixer_mode_changed(e.old_mode, e.new_mode); },
                   [this](const RecordingStarted& e) {
                       if (recording_) recording_->_on_recording_started(e.file_path);
                   },
                   [this](const RecordingStopped& e) {
                       if (recording_) recording_->_on_recording_stopped(e.file_path, e.frames);
                   },
                   [this](const RecordingFailed& e) {
                       if (recording_) recording_->_on_recording_failed(e.file_path, e.reason);
                   },
                   [this](const RecordingError& e) {
                       if (recording_) recording_->_on_recording_error(e.message);
                   },
                   [this](const DeckRecordingStarted& e) {
                       if (recording_) recording_->_on_deck_recording_started(e.deck_id, e.file_path);
                   },
                   [this](const DeckRecordingStopped& e) {
                       if (recording_) recording_->_on_deck_recording_stopped(e.deck_id, e.file_path, e.frames);
                   },
                   [this](const DeckRecordingFailed& e) {
                       if (recording_) recording_->_on_deck_recording_failed(e.deck_id, e.file_path, e.reason);
                   },
                   [this](const StreamingStarted& e) {
                       if (recording_) recording_->_on_streaming_started(e.stream_url, e.back_on_air);
                   },
                   [this](const StreamingStopped& e) {
                       if (recording_) recording_->_on_streaming_stopped(e.stream_url, e.frames);
                   },
                   [this](const StreamingError& e) {
                       if (recording_) recording_->_on_streaming_error(e);
                   },
                   [this](const RoutingError& e) { _on_routing_error(e.message); },
                   [this](const OutputDeviceChanged& e) {
                       announce(e.lost ? output_device_lost_text(e.device_name)
                                       : output_device_back_text(e.device_name));
                   },
                   [this](const DeckChanged& e) { _show_deck_changed(e.deck_id); },
                   [this](const MixerReplaced&) { _show_mixer_replaced(); },
               },
               event);
}

void MainFrame::_on_routing_error(const std::string& message) { set_status_text(message, 0); }

void MainFrame::_on_deck_playback_end(int deck_id) {
    // The deck stopped itself at the end of its source: its row, the panel and the global button
    // show it, and the operator hears it (unless it was started again meanwhile).
    _show_deck_changed(-1);
    const DeckControls deck = mixer_port().deck_by_id(deck_id);
    if (deck && !deck.is_playing()) announce(deck_finished_text(deck.name()));
}

void MainFrame::_on_mixer_mode_changed(const std::string&, const std::string& new_mode) {
    set_status_text(mode_status_text(new_mode), 1);
    speak(mode_display_name(new_mode));
}

config::ConfigManager& MainFrame::config_manager() { return session_->config(); }
audio::AudioEngine& MainFrame::audio_engine() { return session_->engine(); }
audio::Recorder& MainFrame::recorder() { return *session_->recorder(); }
audio::IcecastStreamer& MainFrame::streamer() { return session_->streamer(); }
audio::Mixer& MainFrame::mixer() { return mixer_port_->mixer(); }
utils::TTSManager& MainFrame::tts_manager() { return session_->tts(); }

// --- menus, recording and tools ---------------------------------------------------------------------

void MainFrame::_create_menu_bar() {
    SetMenuBar(menus_->build_menu_bar());
    // The stored entries are there from the start.
    project_commands_->attach_recent_menu(menus_->recent_menu);
}

void MainFrame::_install_recording_and_tools() {
    tools_->install();
    recording_->install();
    // The sound system's device scan and the FFmpeg probe (a child process) wait until the frame
    // is on screen: started before, they only take the processor from the window's start. The
    // probe's answer is ready long before the Options dialog asks for it.
    post_after_first_draw(*main_panel_, dispatcher_.handle(), BACKGROUND_START_LIMIT, [this] {
        tools_->background_work().run_unowned([] { utils::check_ffmpeg(); });
        menus_->list_output_devices(tools_->background_work());
    });
}

// --- layout ----------------------------------------------------------------------------------------

void MainFrame::_create_ui() {
    main_panel_ = new wxPanel(this, wxID_ANY);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(create_mixer_panel(main_panel_), 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(main_panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
               wxEXPAND | wxALL, 5);
    active_deck_panel_ = create_active_deck_panel(main_panel_);
    sizer->Add(active_deck_panel_, 1, wxEXPAND | wxALL, 5);
    main_panel_->SetSizer(sizer);
    _show_deck_changed(-1);
    // The first deck (the mixer's active deck) is selected at start, so the active-deck keys act.
    select_deck_at(mixer_port().active_deck_index());
}

wxPanel* MainFrame::create_mixer_panel(wxWindow* parent) {
    mixer_panel_ = new MixerPanel(parent, MixerPanel::Ports{*mixer_port_, command_ports(), project_port(), *controller_});
    return mixer_panel_;
}

wxPanel* MainFrame::create_active_deck_panel(wxWindow* parent) {
    deck_list_panel_ = new DeckListPanel(parent, DeckListPanel::Ports{*mixer_port_, config_manager(), tts_manager(),
                                                                      status_port(), speech_port(), deck_views(),
                                                                      selected_deck_views(), project_port(),
                                                                      effect_tracking(), *controller_, *menus_});
    _bind_active_deck_controls();
    transport_->bind_controls();
    return deck_list_panel_;
}

void MainFrame::_bind_active_deck_controls() {
    DeckListPanel* panel = deck_list_panel_;
    auto& commands = panel->commands;
    commands.load_file = [this](const DeckControls& deck) { if (deck_commands_) deck_commands_->_on_deck_load_file(deck); };
    commands.load_url = [this](const DeckControls& deck) { if (deck_commands_) deck_commands_->_on_deck_load_url(deck); };
    commands.load_input = [this](const DeckControls& deck) { if (deck_commands_) deck_commands_->_on_deck_load_soundcard_input(deck); };
    commands.set_intro = [this](const DeckControls& deck) { if (deck_commands_) deck_commands_->_on_deck_set_intro_file(deck); };
    commands.clear_intro = [this](const DeckControls& deck) { if (deck_commands_) deck_commands_->_on_deck_clear_intro_file(deck); };
    commands.unload = [this] { if (deck_commands_) deck_commands_->_on_active_unload(); };
    commands.effects = [this] {
        wxCommandEvent event;
        if (tools_) tools_->_on_show_deck_effects_dialog(event);
    };
    commands.close_effects_dialog_for = [this](int deck_id) { if (tools_) tools_->close_effects_dialog_for(deck_id); };
    commands.toggle_recording = [this](const DeckControls& deck) { if (recording_) recording_->_on_toggle_deck_recording(deck); };
    commands.deck_deleted = [this](int deck_id, const std::string& name, bool recording, const std::string& words) {
        if (recording_) recording_->_on_deck_removed(deck_id, name, recording, words);
    };
    // The mixer panel's livestream check box; a start is refused until the recording commands exist.
    mixer_panel_->start_livestream = [this] { return recording_ && recording_->_start_livestream(true); };
    mixer_panel_->stop_livestream = [this] { if (recording_) recording_->_stop_livestream(); };

    panel->active_play_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (deck_commands_) deck_commands_->_on_active_play_pause();
    });
    panel->active_stop_btn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (deck_commands_) deck_commands_->_on_active_stop();
    });
    // Volume, balance, mute and loop: the stored value follows the control, then the deck is
    // refreshed from what it stores and the project is marked modified. Nothing is spoken.
    auto changed = [this](const DeckControls& deck) {
        update_deck_panel(deck.deck_id());
        _mark_project_modified();
    };
    auto selected = [this]() -> DeckControls { return selected_deck(); };
    panel->active_volume_slider->Bind(wxEVT_SLIDER, [panel, changed, selected](wxCommandEvent&) {
        if (auto deck = selected()) {
            deck.set_volume(panel->active_volume_slider->GetValue() / 100.0);
            changed(deck);
        }
    });
    panel->active_balance_slider->Bind(wxEVT_SLIDER, [panel, changed, selected](wxCommandEvent&) {
        if (auto deck = selected()) {
            deck.set_balance(panel->active_balance_slider->GetValue() / 100.0);
            changed(deck);
        }
    });
    panel->active_mute_cb->Bind(wxEVT_CHECKBOX, [panel, changed, selected](wxCommandEvent&) {
        if (auto deck = selected()) {
            deck.set_mute(panel->active_mute_cb->GetValue());
            changed(deck);
        }
    });
    panel->active_loop_cb->Bind(wxEVT_CHECKBOX, [panel, changed, selected](wxCommandEvent&) {
        if (auto deck = selected()) {
            deck.set_loop(panel->active_loop_cb->GetValue());
            changed(deck);
        }
    });
}

void MainFrame::_create_status_bar() {
    // A status bar whose accessible name follows field 0 on every write.
    auto* bar = new k83wxcontrols::AccessibleStatusBar(this);
    SetStatusBar(bar);
    bar->SetFieldsCount(3);
    const int widths[3] = {-2, -2, -1};
    bar->SetStatusWidths(3, widths);
    k83wxcontrols::make_status_bar_readable(bar);
    set_status_text(utils::_("Ready"), 0);
    set_status_text(mode_status_text(mixer_port().mode()), 1);
    set_status_text(master_status_text(mixer_port().master_volume()), 2);
}

void MainFrame::set_status_text(const std::string& text, int field) {
    if (field == 0 && announcements_.collect_status(text)) return;
    write_status_field(text, field);
}

void MainFrame::write_status_field(const std::string& text, int field) {
    wxStatusBar* bar = GetStatusBar();
    if (!bar || field < 0 || field >= bar->GetFieldsCount()) return;
    const wxString value = to_wx(text);
    bar->SetStatusText(value, field);
}

std::string MainFrame::status_text(int field) const {
    const wxStatusBar* bar = GetStatusBar();
    if (!bar || field < 0 || field >= bar->GetFieldsCount()) return {};
    return bar->GetStatusText(field).utf8_string();
}

void MainFrame::announce(const std::string& text) { gui::announce(status_port(), speech_port(), text); }

void MainFrame::_apply_window_settings() {
    const int width = static_cast<int>(config_manager().getint_or("UI", "window_width", FRAME_WIDTH));
    const int height = static_cast<int>(config_manager().getint_or("UI", "window_height", FRAME_HEIGHT));
    SetSize(wxSize(width, height));
    Centre();
}

// --- shortcuts -------------------------------------------------------------------------------------

void MainFrame::add_keyboard_shortcut(int modifiers, int key_code, std::function<void(wxCommandEvent&)> handler) {
    const int id = wxWindow::NewControlId();
    accelerator_entries_.emplace_back(modifiers, key_code, id);
    Bind(wxEVT_MENU, std::move(handler), id);
}

// --- ports -----------------------------------------------------------------------------------------

void MainFrame::speak(const std::string& text) {
    if (announcements_.collect_speech(text)) return;
    speak_now(text);
}

void MainFrame::speak_now(const std::string& text) {
    if (session_ && !(tools_ && tools_->speech_silenced())) tts_manager().speak(text);
}

void MainFrame::update_global_play_button() {
    if (mixer_panel_) mixer_panel_->_update_global_play_button();
}

void MainFrame::update_deck_panel(int deck_id) { engine_events_.push(DeckChanged{deck_id}, EngineEventStream::Delivery::Now); }

void MainFrame::_show_deck_changed(int deck_id) {
    // Every view of the decks follows from one refresh: the rows, then the selected deck's panel
    // (for one deck only when it is the selected one), then the global play button.
    if (deck_list_panel_) {
        if (deck_id < 0) {
            deck_list_panel_->_update_deck_listbox();
            deck_list_panel_->_update_active_deck_controls();
        } else {
            deck_list_panel_->_update_deck_panel(deck_id);
        }
    }
    update_global_play_button();
}

void MainFrame::_show_mixer_replaced() {
    const MixerControls& mixer = mixer_port();
    if (mixer_panel_) mixer_panel_->_update_from_mixer();
    set_status_text(mode_status_text(mixer.mode()), 1);
    set_status_text(master_status_text(mixer.master_volume()), 2);
    _show_deck_changed(-1);
    // The mixer's active deck is the selected row (and holds the list's cursor), in every mode.
    select_deck_at(mixer.active_deck_index());
}

DeckControls MainFrame::selected_deck() const {
    return deck_list_panel_ ? deck_list_panel_->_get_selected_deck() : DeckControls();
}

void MainFrame::select_deck_at(int position) {
    if (deck_list_panel_) deck_list_panel_->_sync_listbox_selection(position);
}

void MainFrame::focus_deck_list() {
    if (deck_list_panel_) deck_list_panel_->deck_listbox().SetFocus();
}

void MainFrame::update_streaming_ui() {
    if (mixer_panel_) mixer_panel_->_update_livestream_control();
    if (menus_) menus_->_update_stream_menu_item();
}

bool MainFrame::can_start_livestream() { return recording_ && recording_->_can_start_livestream(); }

void MainFrame::show_level_meter(bool visible) {
    if (deck_list_panel_ && deck_list_panel_->level_panel) {
        deck_list_panel_->level_panel->Show(visible);
        if (!visible && deck_list_panel_->active_level_bar) deck_list_panel_->active_level_bar->set_value(0);
    }
    if (main_panel_) main_panel_->Layout();
    Layout();
}

void MainFrame::update_recent_files_menu() {
    if (project_commands_) project_commands_->update_recent_files_menu();
}

void MainFrame::update_deck_menu() {
    if (menus_) menus_->_update_deck_menu_items();
}

void MainFrame::update_position_display() {
    if (!transport_) return;
    if (const DeckControls deck = selected_deck()) transport_->_update_position_display(deck);
}

void MainFrame::track_effect_changes(const DeckControls& deck) {
    if (project_commands_) project_commands_->track_effect_changes(deck);
}

// --- readiness -------------------------------------------------------------------------------------

bool MainFrame::_ensure_deck_ready_for_playback(const DeckControls& deck) { return controller_->ensure_deck_ready_for_playback(deck); }

// --- project state ---------------------------------------------------------------------------------

void MainFrame::_mark_project_modified() {
    if (_project_modified) return;
    _project_modified = true;
    _update_window_title();
}

void MainFrame::_clear_project_modified() {
    _project_modified = false;
    _update_window_title();
}

void MainFrame::_update_window_title() { SetTitle(to_wx(project_window_title(current_project_file, _project_modified))); }

bool MainFrame::check_unsaved_changes() {
    if (!_project_modified) return true;
    const SaveChangesAnswer answer = ask_save_changes_box(this, save_changes_question(current_project_file));
    if (answer == SaveChangesAnswer::Cancel) return false;
    if (answer == SaveChangesAnswer::No) return true;
    return save_project();
}

bool MainFrame::save_project() { return project_commands_ ? project_commands_->save_project() : false; }

// --- theme -----------------------------------------------------------------------------------------

void MainFrame::_on_theme_changed(const std::string&) {
    _apply_current_theme();
    controller_->announce_theme(*theme_manager_);
}

void MainFrame::_apply_current_theme() {
    if (!theme_manager_) return;
    theme_manager_->apply_theme(this, true);
    Refresh();
    Update();
}

void MainFrame::_on_toggle_theme(wxCommandEvent&) { theme_manager_->toggle_theme(); }

// --- timers ----------------------------------------------------------------------------------------

void MainFrame::_on_position_timer(wxTimerEvent&) {
    // Time moves without an event: the playing deck's position and its level.
    if (transport_ && deck_list_panel_) transport_->_refresh_transport();
}

// --- close -----------------------------------------------------------------------------------------

void MainFrame::_on_exit(wxCommandEvent&) { Close(); }

void MainFrame::open_project_file(const std::string& path) {
    if (!project_commands_) throw std::runtime_error(utils::_("opening projects is not available yet"));
    project_commands_->open_project_file(path);
}

void MainFrame::_on_close(wxCloseEvent& event) {
    if (closed_) {
        event.Skip();
        return;
    }
    CloseSteps steps;
    steps.check_unsaved_changes = [this] { return check_unsaved_changes(); };
    steps.stop_timers = [this] {
        if (_position_timer.IsRunning()) _position_timer.Stop();
        if (tools_->sleep_timer().IsRunning()) tools_->sleep_timer().Stop();
    };
    steps.store_window_size = [this] {
        const wxSize size = GetSize();
        config_manager().set("UI", "window_width", size.GetWidth());
        config_manager().set("UI", "window_height", size.GetHeight());
        config_manager().save();
    };
    steps.release_hooks = [this] {
        dispatcher_.close();
        engine_events_.close();
        tools_->stop();
        if (deck_list_panel_) deck_list_panel_->finish_teardowns();
        clear_service_hooks(*session_);
        decode_tasks_->stop();
    };
    steps.shut_down_services = [this] { session_->shutdown(); };
    if (!run_close_sequence(steps)) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        // A close that cannot be refused still releases everything in order.
        steps.check_unsaved_changes = nullptr;
        run_close_sequence(steps);
    }
    closed_ = true;
    event.Skip();
}

}  // namespace zentavo::gui
