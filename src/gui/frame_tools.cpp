// The main window's tools: effects dialog, sleep timer, options and the settings they apply,
// help, website and About.
#include "gui/main_frame.h"

namespace zentavo::gui {

void MainFrame::_on_show_effects_dialog(wxCommandEvent&) {}
void MainFrame::_on_show_deck_effects_dialog(wxCommandEvent&) {}
void MainFrame::_on_sleep_timer(wxCommandEvent&) {}
void MainFrame::_on_help(wxCommandEvent&) {}
void MainFrame::_on_website(wxCommandEvent&) {}
void MainFrame::_on_about(wxCommandEvent&) {}
void MainFrame::apply_audio_settings(const std::string&) {}
void MainFrame::apply_recorder_settings() {}
void MainFrame::apply_streaming_settings() {}
void MainFrame::apply_tts_settings() {}

}  // namespace zentavo::gui
