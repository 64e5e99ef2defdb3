// The main window's master recording, deck recording and live-stream commands.
#include "gui/main_frame.h"

namespace zentavo::gui {

void MainFrame::_on_toggle_recording(wxCommandEvent&) {}
void MainFrame::_on_toggle_deck_recording_shortcut(wxCommandEvent&) {}
void MainFrame::_on_selected_deck_toggle_recording() {}
void MainFrame::_on_toggle_livestream(wxCommandEvent&) {}
bool MainFrame::_can_start_livestream() { return false; }

}  // namespace zentavo::gui
