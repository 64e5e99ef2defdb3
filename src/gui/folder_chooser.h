// The folder chooser the window opens for the recording folder.
// Threads: GUI thread only.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <optional>
#include <string>

namespace zentavo::gui {

/// The folder the chooser starts in: `start` when it is an existing folder, else the user's music
/// folder when it exists, else the home folder.
wxString chooser_start_folder(const wxString& start);

/// Shows the toolkit's folder chooser with this title, starting in `chooser_start_folder(start)`;
/// the chosen folder, or nothing when the operator cancelled.
///
/// The chooser always starts in a real folder: without one GTK opens its "Recent" place, where
/// no folder can be chosen, "Open" stays insensitive and typed text becomes a search, so the
/// keyboard cannot get a folder chosen.
std::optional<std::string> choose_folder(wxWindow* parent, const wxString& title, const wxString& start = wxString());

}  // namespace zentavo::gui
