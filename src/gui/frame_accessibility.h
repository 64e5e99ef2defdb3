// The main window's status bar as a screen reader sees it: the status-bar role, and its name
// following field 0 on every write.
// Threads: GUI thread.
#pragma once

#include <wx/statusbr.h>

namespace zentavo::gui {

void mark_as_status_bar(wxStatusBar* bar);
void name_status_bar(wxStatusBar* bar, const wxString& text);

}  // namespace zentavo::gui
