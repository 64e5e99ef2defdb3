// The main window's Options command: the dialog, then the settings it changed put into effect.
#include "gui/main_frame.h"

namespace zentavo::gui {

void MainFrame::_on_options(wxCommandEvent&) {}

}  // namespace zentavo::gui
