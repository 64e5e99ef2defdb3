// The main window's menu bar, built from the menu table (gui/core/menu_table.h): six menus, the
// frame's menu-item fields set, every item bound to its handler.
// Threads: GUI thread only.
#pragma once

class wxMenuBar;

namespace zentavo::gui {

class MainFrame;

/// Builds the bar for `owner`, which must already have its settings store, its project commands
/// and the output-device submenu operation. The caller installs the bar.
wxMenuBar* create_menu_bar(MainFrame& owner);

}  // namespace zentavo::gui
