// The main window's tools: effects dialog, sleep timer, the settings the options apply, the
// output-device switch, help, website and About.
#include "gui/frame_tools.h"

#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "config/config_manager.h"
#include "config/constants.h"
#include "gui/dialogs/effects_dialog.h"
#include "gui/dialogs/sleep_timer_dialog.h"
#include "gui/core/mixer_controls.h"
#include "gui/core/text_format.h"
#include "gui/theme_manager.h"
#include "gui/wx_text.h"
#include "session/session.h"
#include "utils/i18n.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace {

utils::Logger& log() { return utils::get_logger("main_frame"); }

constexpr int WEBSITE_DELAY_MS = 200;

/// Opens a document or an address with the desktop's default handler without waiting for it;
/// `on_failure` runs on a worker thread when the opener could not be started or reported an error.
void open_with_desktop(BackgroundWork& work, const std::string& target, std::function<void()> on_failure) {
#if defined(_WIN32) || defined(__APPLE__)
    if (!wxLaunchDefaultApplication(to_wx(target)) && on_failure) on_failure();
    (void)work;
#else
    // xdg-open may stay in the foreground as long as the browser runs: its end is awaited on a
    // worker thread.
    const bool handed_off = work.launch({"xdg-open", target}, [target, on_failure](const LaunchResult& result) {
        if (result.succeeded()) return;
        log().warning("Opening {} failed: {}", target,
                      result.started ? "exit status " + std::to_string(result.exit_status) : result.error);
        if (on_failure) on_failure();
    });
    if (!handed_off && on_failure) on_failure();
#endif
}

}  // namespace

FrameTools::FrameTools(const Ports& ports) : ports_(ports) {
    _sleep_timer.SetOwner(&ports_.window);
    ports_.window.Bind(wxEVT_TIMER, [this](wxTimerEvent& event) { _on_sleep_timer_elapsed(event); }, _sleep_timer.GetId());
}

FrameTools::~FrameTools() { _sleep_timer.Stop(); }

void FrameTools::install() {
    background_work_ = std::make_unique<BackgroundWork>();
    if (program_dir.empty()) program_dir = utils::executable_dir();
}

void FrameTools::close_effects_dialog_for(int deck_id) {
    if (_effects_dialog && _effects_dialog->deck_id() == deck_id) _effects_dialog->Close();
}

// --- effects ---------------------------------------------------------------------------------------

void FrameTools::_on_show_effects_dialog(wxCommandEvent&) {
    _show_effect_chain_dialog(ports_.mixer.master_effects(), utils::_("Master"));
}

void FrameTools::_on_show_deck_effects_dialog(wxCommandEvent&) {
    const auto deck = ports_.commands.selection.selected_deck();
    const auto chain = deck ? deck.effects() : std::nullopt;
    if (!chain) return;
    // An unnamed deck is called what the deck list calls it: by its position.
    std::string name = deck.name();
    if (name.empty()) name = format_text(utils::_("Deck {}"), ports_.mixer.index_of_deck(deck.deck_id()) + 1);
    _show_effect_chain_dialog(*chain, name, deck.deck_id());
}

void FrameTools::_show_effect_chain_dialog(EffectChainControls effect_chain, const std::string& chain_name,
                                          std::optional<int> deck_id) {
    if (_effects_dialog) {
        if (!(_effects_dialog->effect_chain() == effect_chain)) {
            _effects_dialog->Close();
        } else {
            _effects_dialog->Raise();
            _effects_dialog->SetFocus();
            return;
        }
    }
    if (_effects_dialog) {  // its closing was refused
        _effects_dialog->Raise();
        _effects_dialog->SetFocus();
        return;
    }
    _effects_dialog = new EffectsDialog(&ports_.window, effect_chain, chain_name, deck_id, &ports_.theme,
                                        [this] { _effects_dialog = nullptr; });
    _effects_dialog->Show();
}

void FrameTools::_close_effects_dialog() {
    if (_effects_dialog) _effects_dialog->Close();
}

// --- sleep timer -----------------------------------------------------------------------------------

void FrameTools::_on_sleep_timer(wxCommandEvent&) {
    std::optional<sleep_timer::SleepTimerConfig> current;
    if (_sleep_timer_config) current.emplace(_sleep_timer_config->minutes, _sleep_timer_config->action);
    SleepTimerDialog dialog(&ports_.window, current, _get_sleep_timer_remaining_seconds());
    if (dialog.ShowModal() == wxID_OK) {
        const sleep_timer::SleepTimerConfig chosen = dialog.GetTimerConfig();
        _start_sleep_timer(SleepTimerConfig{chosen.minutes(), chosen.action(), chosen.seconds()});
    } else if (dialog.WasTimerCancelled()) {
        _cancel_sleep_timer();
    }
}

void FrameTools::_on_sleep_timer_elapsed(wxTimerEvent&) {
    const auto config = std::exchange(_sleep_timer_config, std::nullopt);
    _sleep_timer_started_at.reset();
    if (!config) return;
    _execute_sleep_timer_action(config->action);
}

std::optional<double> FrameTools::_get_sleep_timer_remaining_seconds() {
    if (!_sleep_timer.IsRunning() || !_sleep_timer_config || !_sleep_timer_started_at) return std::nullopt;
    SleepCountdown countdown{_sleep_timer_config->minutes, _sleep_timer_config->action, *_sleep_timer_started_at};
    return countdown.remaining_seconds(sleep_timer_clock());
}

void FrameTools::_start_sleep_timer(const SleepTimerConfig& config) {
    if (_sleep_timer.IsRunning()) _sleep_timer.Stop();
    _sleep_timer_config = config;
    _sleep_timer_config->seconds = config.minutes * 60;
    _sleep_timer_started_at = sleep_timer_clock();
    _sleep_timer.StartOnce(_sleep_timer_config->seconds * 1000);
    announce(sleep_timer_started_text(config.minutes));
}

void FrameTools::_cancel_sleep_timer() {
    if (_sleep_timer.IsRunning()) _sleep_timer.Stop();
    _sleep_timer_config.reset();
    _sleep_timer_started_at.reset();
    announce(utils::_("Sleep timer cancelled"));
}

void FrameTools::_execute_sleep_timer_action(const std::string& action) {
    ports_.mixer.stop_all();
    ports_.commands.views.update_deck_panel(-1);  // the rows, the panel and the global play button
    if (action == sleep_timer::ACTION_STOP_ALL_AND_EXIT) {
        ports_.commands.status.set_status_text(sleep_timer_expired_status(action), 0);
        ports_.window.Close();
        return;
    }
    if (action == sleep_timer::ACTION_SHUTDOWN) {
        ports_.commands.status.set_status_text(sleep_timer_expired_status(action), 0);
        const bool handed_off = _shutdown_computer();
        // The recordings' stopped notices came in between; the expiry stays the last word.
        ports_.commands.status.set_status_text(sleep_timer_expired_status(action), 0);
        if (!handed_off)
            wxMessageBox(to_wx(utils::_("Playback was stopped, but the computer could not be shut down automatically.")),
                         to_wx(utils::_("Sleep Timer")), wxOK | wxICON_WARNING, &ports_.window);
        return;
    }
    ports_.commands.status.set_status_text(sleep_timer_expired_status(action), 0);
    ports_.commands.speech.speak(sleep_timer_expired_speech());
}

bool FrameTools::_shutdown_computer() {
    // The shutdown speaks nothing, also not the notices of the stops below (they still reach the
    // status bar and the menus); speech comes back only when the power-off is refused.
    shutdown_silence_ = true;
    // What the power-off would cut off is finished first: the recordings (their files are
    // completed), the live stream, and the settings on disk.
    ports_.mixer.stop_recording();
    ports_.mixer.stop_all_deck_recordings();
    ports_.mixer.stop_streaming();
    if (!ports_.session.config().save()) log().warning("The settings could not be saved before shutting down");

    const UiDispatcher::Handle ui = ports_.ui;
    const std::vector<std::string> command = power_off_command();
    log().info("Shutting down the computer: {}", command.front());
    const bool launched =
        background_work_ &&
        background_work_->launch(command, [this, ui, name = command.front()](const LaunchResult& result) {
            if (result.succeeded()) return;
            log().error("The power-off command {} was refused: {}", name,
                        result.started ? "exit status " + std::to_string(result.exit_status) : result.error);
            ui.post([this] {
                shutdown_silence_ = false;
                wxMessageBox(
                    to_wx(utils::_("Playback was stopped, but the computer could not be shut down automatically.")),
                    to_wx(utils::_("Sleep Timer")), wxOK | wxICON_WARNING, &ports_.window);
            });
        });
    // Not started: speech comes back after the stops' posted notices have been handled.
    if (!launched) ports_.ui.post([this] { shutdown_silence_ = false; });
    return launched;
}

// --- settings --------------------------------------------------------------------------------------

void FrameTools::apply_audio_settings(const std::string& old_device) {
    const std::string device = ports_.session.config().get("Audio", "output_device", "default");
    if (device != old_device) {
        _apply_audio_device_change(device);
        return;
    }
    if (ports_.mixer.mode() == config::MODE_MULTIROOM) ports_.mixer.restart_multiroom_routing();
}

void FrameTools::apply_recorder_settings() { ports_.session.apply_recorder_settings(); }

void FrameTools::apply_streaming_settings() {
    if (!ports_.session.apply_streaming_settings()) {
        ports_.ui.post([this] {
            wxMessageBox(to_wx(utils::_("Livestream could not be restarted with the new settings.")),
                         to_wx(utils::_("Streaming Error")), wxOK | wxICON_ERROR, &ports_.window);
        });
    }
    ports_.livestream.update_streaming_ui();
}

void FrameTools::apply_tts_settings() { ports_.session.apply_tts_settings(); }

void FrameTools::apply_automation_settings() { ports_.session.apply_automation_settings(); }

void FrameTools::_apply_audio_device_change(const std::string& new_device) {
    const MixerControls mixer = ports_.mixer;
    const UiDispatcher::Handle ui = ports_.ui;
    const bool handed_off = background_work_ && background_work_->run([this, ui, mixer, new_device] {
        // The frame's close waits for this job before the services stop, so the engine and the
        // mixer are alive here; the frame is reached only through the dispatcher.
        try {
            const bool success = mixer.switch_output_device(new_device);
            ui.post([this, success] { _on_device_change_complete(success); });
        } catch (const std::exception& e) {
            ui.post([this, text = std::string(e.what())] { _on_device_change_error(text); });
        }
    });
    if (handed_off) ports_.commands.status.set_status_text(utils::_("Changing audio device..."), 0);
    else _on_device_change_error(utils::_("the change could not be started"));
}

void FrameTools::_on_device_change_complete(bool success) {
    if (success) {
        ports_.commands.status.set_status_text(utils::_("Audio device changed successfully"), 0);
        ports_.mixer.restart_multiroom_routing();
        return;
    }
    ports_.commands.status.set_status_text(utils::_("Audio device change failed"), 0);
    wxMessageBox(to_wx(utils::_("Failed to change audio device. The application will use the previous device.")),
                 to_wx(utils::_("Warning")), wxOK | wxICON_WARNING, &ports_.window);
}

void FrameTools::_on_device_change_error(const std::string& error_msg) {
    ports_.commands.status.set_status_text(utils::_("Audio device error"), 0);
    wxMessageBox(to_wx(format_text(utils::_("Error changing audio device: {}"), error_msg)), to_wx(utils::_("Error")),
                 wxOK | wxICON_ERROR, &ports_.window);
}

// --- help, website, about --------------------------------------------------------------------------

void FrameTools::_on_help(wxCommandEvent& event) {
    const std::string language = utils::get_i18n()->language();
    const std::optional<std::filesystem::path> file = documentation_file(program_dir, language);
    if (file) {
        const UiDispatcher::Handle ui = ports_.ui;
        open_with_desktop(*background_work_, file->string(), [this, ui] {
            ui.post([this] { announce(utils::_("The documentation could not be opened")); });
        });
        return;
    }
    wxMessageDialog question(&ports_.window, to_wx(utils::_("Documentation file not found. Open developer's website instead?")),
                             to_wx(utils::_("Documentation not found")), wxYES_NO | wxICON_QUESTION);
    question.SetYesNoLabels(to_wx(utils::_("&Yes")), to_wx(utils::_("&No")));
    if (question.ShowModal() == wxID_YES) _on_website(event);
}

void FrameTools::_on_website(wxCommandEvent&) {
    // A one-shot toolkit timer on the GUI thread; it does nothing once the window has closed.
    const UiDispatcher::Handle ui = ports_.ui;
    auto* timer = new wxTimer();
    timer->Bind(wxEVT_TIMER, [this, ui, timer](wxTimerEvent&) {
        if (wxTheApp) wxTheApp->CallAfter([timer] { delete timer; });
        if (!ui.is_open() || !background_work_) return;
        open_with_desktop(*background_work_, APP_WEBSITE, [this, ui] {
            ui.post([this] {
                wxMessageBox(to_wx(utils::_("Error opening website")), to_wx(utils::_("Error")), wxOK | wxICON_ERROR,
                             &ports_.window);
            });
        });
    });
    timer->StartOnce(WEBSITE_DELAY_MS);
}

void FrameTools::_on_about(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName(to_wx(config::APP_NAME));
    info.SetVersion(to_wx(about_version_text()));
    info.SetDescription(to_wx(utils::_("Accessible cross-platform audio player for simultaneous playback")));
    info.SetWebSite(to_wx(APP_WEBSITE), to_wx(APP_WEBSITE_LABEL));
    info.AddDeveloper(to_wx(APP_AUTHOR));
    info.SetLicence(to_wx(APP_LICENSE));
    // The toolkit's own box: GTK's native one has selectable texts Tab never reaches and a link
    // without a name.
    wxGenericAboutBox(info, &ports_.window);
}

// --- close -----------------------------------------------------------------------------------------

void FrameTools::stop() {
    // A device switch still running finishes first (it uses the engine); an opener or power-off
    // command still running is left to end alone.
    if (background_work_) background_work_->stop();
}

}  // namespace zentavo::gui
