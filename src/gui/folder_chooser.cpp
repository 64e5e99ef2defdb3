/*
 * Picks a start folder by falling through three choices, then runs a modal folder dialog from it
 * and returns the path as UTF-8, or nothing on any answer but OK.
 */
#include "gui/folder_chooser.h"

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace zentavo::gui {

wxString chooser_start_folder(const wxString& start) {
    if (!start.empty() && wxDirExists(start)) return start;
    const wxString music = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Music);
    const wxString home = wxGetHomeDir();
    // Without an XDG music folder the toolkit answers the home folder itself.
    if (!music.empty() && wxDirExists(music)) return music;
    // The last resort is returned without an existence check, as nothing is left to fall back to.
    return home;
}

std::optional<std::string> choose_folder(wxWindow* parent, const wxString& title, const wxString& start) {
    wxDirDialog dialog(parent, title, chooser_start_folder(start));
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

}  // namespace zentavo::gui
