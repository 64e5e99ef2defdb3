// The main window's Options command: the dialog, then the settings it changed put into effect.
#include "gui/dialogs/options_dialog.h"
#include "gui/frame_tools.h"
#include "gui/main_frame.h"
#include "gui/theme_manager.h"

namespace zentavo::gui {

void FrameTools::_on_options(wxCommandEvent&) {
    OptionsDialog dialog(&owner_, owner_.config_manager(), &owner_.theme_manager());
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
