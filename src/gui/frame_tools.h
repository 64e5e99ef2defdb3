// The main window's tools: the effects dialog, the sleep timer and its actions (the shutdown
// among them), the Options dialog and the settings it puts into effect, the output-device
// switch, help, website and About. Their rules (the countdown, the texts, the power-off command,
// the documentation file) are gui/core's tools_rules; this class binds them to the toolkit.
// Threads: GUI thread only. The device switch and launched programs run on BackgroundWork's
// threads and reach the window only through the frame's dispatcher.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gui/core/background_work.h"
#include "gui/core/effect_chain_controls.h"
#include "gui/core/tools_rules.h"
#include "gui/core/ui_dispatcher.h"
#include "gui/core/window_ports.h"

class wxCommandEvent;
class wxFrame;

namespace zentavo::session {
class Session;
}

namespace zentavo::gui {

class EffectsDialog;
class MixerControls;
class ThemeManager;

/// The running sleep timer's settings: minutes, the action and minutes x 60 seconds.
struct SleepTimerConfig {
    int minutes = 0;
    std::string action;
    int seconds = 0;
};

class FrameTools : public EffectsDialogPort {
public:
    /// The window's ports; every reference outlives the tools. The dialogs are the window's and
    /// the sleep timer is bound to it, stopped.
    struct Ports {
        wxFrame& window;
        session::Session& session;
        MixerControls& mixer;
        ThemeManager& theme;
        UiDispatcher::Handle ui;
        CommandPorts commands;
        LivestreamViewPort& livestream;
        ProjectDocumentPort& document;
    };
    explicit FrameTools(const Ports& ports);
    ~FrameTools() override;
    FrameTools(const FrameTools&) = delete;
    FrameTools& operator=(const FrameTools&) = delete;

    /// Starts the background work and takes the program's folder unless one is set.
    void install();
    /// A device switch still running finishes; an opener or power-off command still running is
    /// left to end alone. Before the services stop.
    void stop();

    // Commands of the menus and the accelerator table.
    void _on_show_effects_dialog(wxCommandEvent& event);
    void _on_show_deck_effects_dialog(wxCommandEvent& event);
    void _on_sleep_timer(wxCommandEvent& event);
    void _on_options(wxCommandEvent& event);  // frame_options.cpp
    void _on_help(wxCommandEvent& event);
    void _on_website(wxCommandEvent& event);
    void _on_about(wxCommandEvent& event);

    // The settings the Options dialog puts into effect.
    void apply_audio_settings(const std::string& old_device);
    void apply_recorder_settings();
    void apply_streaming_settings();
    void apply_tts_settings();
    void apply_automation_settings();

    // --- effects dialog -------------------------------------------------------------------------
    /// The open effects dialog, or null.
    EffectsDialog* effects_dialog() const { return _effects_dialog; }
    /// Closes the open effects dialog (before the chains it edits are replaced).
    void _close_effects_dialog();
    void close_effects_dialog() override { _close_effects_dialog(); }
    /// Closes the effects dialog when it edits the deck with this id (the deck was removed).
    void close_effects_dialog_for(int deck_id);

    // --- sleep timer ----------------------------------------------------------------------------
    wxTimer& sleep_timer() { return _sleep_timer; }
    std::optional<double> _get_sleep_timer_remaining_seconds();
    void _start_sleep_timer(const SleepTimerConfig& config);
    void _cancel_sleep_timer();
    void _execute_sleep_timer_action(const std::string& action);
    /// The sleep timer's clock (the monotonic clock; tests put their own).
    SteadyClock sleep_timer_clock = [] { return std::chrono::steady_clock::now(); };

    /// While the computer is being shut down the frame speaks nothing (the stops it makes and
    /// their notices only reach the status bar and the menus); off again when the power-off is
    /// refused.
    bool speech_silenced() const { return shutdown_silence_; }

    /// The folder holding docs/ (the program's folder; tests put their own).
    std::filesystem::path program_dir;
    /// Background jobs and launched programs of the tools (none before install).
    BackgroundWork& background_work() { return *background_work_; }

private:
    void _show_effect_chain_dialog(EffectChainControls effect_chain, const std::string& chain_name,
                                   std::optional<int> deck_id = std::nullopt);
    void _on_sleep_timer_elapsed(wxTimerEvent& event);
    /// Stops the recordings and the stream, saves the settings and starts the power-off command;
    /// false when it could not be handed off. A refusal (non-zero exit) is reported later.
    bool _shutdown_computer();
    void _apply_audio_device_change(const std::string& new_device);
    void _on_device_change_complete(bool success);
    void _on_device_change_error(const std::string& error_msg);

    void announce(const std::string& text) { ports_.commands.announce(text); }

    Ports ports_;
    std::unique_ptr<BackgroundWork> background_work_;
    EffectsDialog* _effects_dialog = nullptr;
    wxTimer _sleep_timer;
    std::optional<SleepTimerConfig> _sleep_timer_config;
    std::optional<std::chrono::steady_clock::time_point> _sleep_timer_started_at;
    bool shutdown_silence_ = false;
};

}  // namespace zentavo::gui
