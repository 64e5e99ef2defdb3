// Our UTF-8 texts into the toolkit's strings, and labels made safe for menus.
// Threads: GUI thread (wxString is not shared between threads).
#pragma once

#include <wx/control.h>
#include <wx/string.h>

#include <string>

namespace zentavo::gui {

inline wxString to_wx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

/// A text from data as a menu label: "&" kept literal and TAB replaced, so no part of it becomes
/// a mnemonic or an accelerator.
inline wxString escape_menu_label(const std::string& text) {
    wxString label = wxControl::EscapeMnemonics(to_wx(text));
    label.Replace("\t", " ");
    return label;
}

}  // namespace zentavo::gui
