// The modal "Options" dialog: six pages of settings chosen in an accessible category list, with
// OK, Cancel and Apply. The rules (what is read, tracked, saved, previewed and reverted) live in
// OptionsModel; the dialog copies its controls into the model and back, and shows the notices.
// Threads: GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/core/options_model.h"

namespace k83wxcontrols {
class AccessibleListbook;
class AccessibleSpinCtrl;
}  // namespace k83wxcontrols
namespace zentavo::utils {
class TTSManager;
}
namespace zentavo::config {
class ConfigManager;
}

namespace zentavo::gui {

class BackgroundWork;
class MixerControls;
class ThemeManager;

class OptionsDialog : public wxDialog {
public:
    /// The dialog of the main window: its settings store, the host that puts the pages into
    /// effect, the speech manager, and the mixer whose devices a job of `work` lists.
    /// theme_manager may be null. Everything is borrowed.
    OptionsDialog(wxWindow* parent, config::ConfigManager& config_manager, ThemeManager* theme_manager,
                  OptionsHost& host, utils::TTSManager& tts, const MixerControls& mixer, BackgroundWork& work);
    /// Over any host, speech and lists (a program without a main window, tests).
    OptionsDialog(wxWindow* parent, config::ConfigManager& config_manager, ThemeManager* theme_manager,
                  OptionsHost* host, OptionsSpeech* speech, const OptionsSources& sources);
    ~OptionsDialog() override;

    /// What the main window reads after OK.
    const std::set<std::string>& applied_sections() const { return model_->applied_sections(); }
    const std::set<std::string>& saved_sections() const { return model_->saved_sections(); }
    const std::string& initial_device() const { return model_->initial_device(); }
    OptionsModel& model() { return *model_; }

    config::ConfigManager* config_manager;
    ThemeManager* theme_manager;

    k83wxcontrols::AccessibleListbook* book = nullptr;
    std::array<wxPanel*, OPTIONS_PAGE_COUNT> pages{};
    wxButton* apply_button = nullptr;

    wxChoice* language_choice = nullptr;
    wxSpinCtrl* deck_count_spin = nullptr;
    wxChoice* theme_choice = nullptr;
    wxCheckBox* remember_last_project_check = nullptr;

    wxChoice* device_choice = nullptr;
    wxChoice* buffer_choice = nullptr;
    wxChoice* rate_choice = nullptr;

    wxSpinCtrl* interval_spin = nullptr;
    wxCheckBox* crossfade_check = nullptr;
    k83wxcontrols::AccessibleSpinCtrl* crossfade_ctrl = nullptr;
    wxCheckBox* level_switch_check = nullptr;
    wxSpinCtrl* threshold_spin = nullptr;
    wxSpinCtrl* hysteresis_spin = nullptr;
    wxSpinCtrl* hold_time_spin = nullptr;

    wxChoice* format_choice = nullptr;
    wxChoice* bitrate_choice = nullptr;
    wxStaticText* ffmpeg_note = nullptr;
    wxChoice* depth_choice = nullptr;
    wxSpinCtrl* preroll_spin = nullptr;
    wxTextCtrl* output_dir_text = nullptr;
    wxButton* browse_button = nullptr;

    wxTextCtrl* stream_server_text = nullptr;
    wxSpinCtrl* stream_port_spin = nullptr;
    wxTextCtrl* stream_mount_text = nullptr;
    wxTextCtrl* stream_credentials_text = nullptr;
    wxChoice* stream_codec_choice = nullptr;
    wxChoice* stream_bitrate_choice = nullptr;
    wxTextCtrl* stream_name_text = nullptr;
    wxTextCtrl* stream_description_text = nullptr;
    wxTextCtrl* stream_genre_text = nullptr;
    wxTextCtrl* stream_url_text = nullptr;
    wxCheckBox* stream_public_check = nullptr;
    wxCheckBox* connect_at_startup_check = nullptr;
    wxCheckBox* auto_reconnect_check = nullptr;
    wxSpinCtrl* wait_spin = nullptr;

    wxCheckBox* tts_enabled_check = nullptr;
    wxChoice* tts_engine_choice = nullptr;
    wxChoice* tts_voice_choice = nullptr;
    wxSpinCtrl* tts_rate_spin = nullptr;
    wxSpinCtrl* tts_volume_spin = nullptr;
    wxButton* tts_test_button = nullptr;

    // Handlers (public so a window test can run them as the toolkit would).
    void _on_control_changed(wxCommandEvent& event);
    void _on_page_changed(wxCommandEvent& event);
    void _on_theme_change(wxCommandEvent& event);
    void _on_tts_engine_changed(wxCommandEvent& event);
    void _on_tts_test(wxCommandEvent& event);
    void _on_browse_output_dir(wxCommandEvent& event);
    void _on_apply(wxCommandEvent& event);
    void _on_ok(wxCommandEvent& event);
    void _on_cancel(wxCommandEvent& event);
    void _on_close(wxCloseEvent& event);
    /// Once, when the dialog is first shown: lays out the hidden pages at the page area's size.
    void _on_first_show(wxShowEvent& event);
    /// The FFmpeg answer that was not known at opening: the format entries and the FFmpeg note
    /// of the recorder page follow it.
    void _apply_ffmpeg_answer(bool available);
    /// The output devices, listed on a thread of their own after opening: the device entries
    /// of the audio page follow them, the chosen device kept.
    void _apply_device_answer(const std::vector<OutputDeviceRow>& devices);

private:
    struct SpeechLink;
    struct DeviceAnswer;
    /// How often the dialog looks for an answer not known at opening (FFmpeg, the device list).
    static constexpr int ANSWER_WAIT_INTERVAL_MS = 100;

    void construct(OptionsHost* host, OptionsSpeech* speech, const OptionsSources& sources);
    void _create_ui();
    wxPanel* _create_general_tab(wxWindow* parent);
    wxPanel* _create_audio_tab(wxWindow* parent);
    wxPanel* _create_automation_tab(wxWindow* parent);
    wxPanel* _create_recorder_tab(wxWindow* parent);
    wxPanel* _create_streaming_tab(wxWindow* parent);
    wxPanel* _create_tts_tab(wxWindow* parent);
    void _fit_to_pages();
    void bind_handlers();
    void fill_voice_choice();
    /// Copies the model's values into the controls / the controls into the model.
    void load_controls();
    void store_controls();
    void _update_apply_state();
    void _show_restart_message(const std::vector<std::string>& reasons);
    void show_save_error(const std::string& error);

    std::unique_ptr<SpeechLink> speech_link_;
    std::unique_ptr<OptionsModel> model_;
    wxTimer ffmpeg_wait_;  ///< runs only while the FFmpeg answer is awaited
    std::shared_ptr<DeviceAnswer> device_answer_;  ///< shared with the job that lists the devices
    wxTimer devices_wait_;  ///< runs only while the device list is awaited
};

}  // namespace zentavo::gui
