// Our UTF-8 texts into the toolkit's strings, and labels made safe for menus.
// Threads: GUI thread (wxString is not shared between threads).
#pragma once

#include <wx/control.h>
#include <wx/string.h>

#include <string>

#include "gui/core/menu_table.h"

namespace zentavo::gui {

inline wxString to_wx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

/// A text from data as a menu label: "&" kept literal and TAB replaced, so no part of it becomes
/// a mnemonic or an accelerator.
inline wxString escape_menu_label(const std::string& text) { return to_wx(escape_menu_name(text)); }

}  // namespace zentavo::gui
