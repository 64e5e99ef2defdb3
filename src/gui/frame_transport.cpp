// The transport commands of the main window: relative seeking, jump to time and the F6 focus
// cycle.
#include "gui/main_frame.h"

namespace zentavo::gui {

void MainFrame::_on_seek_forward(wxCommandEvent&) {}
void MainFrame::_on_seek_backward(wxCommandEvent&) {}
void MainFrame::_on_seek_forward_large(wxCommandEvent&) {}
void MainFrame::_on_seek_backward_large(wxCommandEvent&) {}
void MainFrame::_on_jump_to_time(wxCommandEvent&) {}
void MainFrame::_on_jump_to_panel(wxCommandEvent&) {}

}  // namespace zentavo::gui
