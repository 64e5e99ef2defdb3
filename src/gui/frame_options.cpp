// The main window's Options command: the dialog, then the settings it changed put into effect.
#include <wx/frame.h>

#include "gui/dialogs/options_dialog.h"
#include "gui/frame_tools.h"
#include "gui/theme_manager.h"
#include "session/session.h"

namespace zentavo::gui {

namespace {

/// The tools behind the dialog's Apply, and the project the dialog names.
class ToolsOptionsHost : public OptionsHost {
public:
    ToolsOptionsHost(FrameTools& tools, ProjectDocumentPort& document) : tools_(tools), document_(document) {}
    std::optional<std::string> current_project_file() const override { return document_.project_file(); }
    void apply_audio_settings(const std::string& old_device) override { tools_.apply_audio_settings(old_device); }
    void apply_recorder_settings() override { tools_.apply_recorder_settings(); }
    void apply_streaming_settings() override { tools_.apply_streaming_settings(); }
    void apply_tts_settings() override { tools_.apply_tts_settings(); }

private:
    FrameTools& tools_;
    ProjectDocumentPort& document_;
};

}  // namespace

void FrameTools::_on_options(wxCommandEvent&) {
    ToolsOptionsHost host(*this, ports_.document);
    OptionsDialog dialog(&ports_.window, ports_.session.config(), &ports_.theme, host, ports_.session.tts(), ports_.mixer,
                         *background_work_);
    if (dialog.ShowModal() != wxID_OK) return;  // applied pages are in effect already
    // The pages OK saved that Apply had not already put into effect, in this order; OK saves
    // only the pages that changed, so an untouched OK switches and restarts nothing.
    const auto& applied = dialog.applied_sections();
    const auto& saved = dialog.saved_sections();
    const auto due = [&](const char* page) { return saved.count(page) && !applied.count(page); };
    if (due("audio")) apply_audio_settings(dialog.initial_device());
    if (due("recorder")) apply_recorder_settings();
    if (due("streaming")) apply_streaming_settings();
    if (due("tts")) apply_tts_settings();
}

}  // namespace zentavo::gui
