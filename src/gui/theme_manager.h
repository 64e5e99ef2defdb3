// The theme manager of the windowed program: the theme model plus the colouring of a window and
// every widget inside it by a fixed list of widget rules. Native controls whose look the platform
// draws (check boxes, radio buttons, menus, the status bar) are left alone.
// Threads: GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/window.h>

#include "gui/core/theme_model.h"

namespace zentavo::gui {

/// Marks the panel that draws the level bar, so the theme gives it the level-meter background.
class LevelMeterMarker {
public:
    virtual ~LevelMeterMarker() = default;
};

wxColour to_wx_colour(const Rgb& colour);

class ThemeManager : public ThemeModel {
public:
    /// The system appearance comes from the toolkit (dark when applications use a dark look).
    explicit ThemeManager(config::ConfigManager* config_manager);
    ThemeManager(config::ConfigManager* config_manager, SystemAppearance system_is_dark);

    /// Colours the window, then (recursive) every widget below it depth first, then asks the
    /// window to repaint.
    void apply_theme(wxWindow* window, bool recursive = true) const;

    /// Whether the toolkit reports a dark system appearance.
    static bool system_appearance_is_dark();

private:
    void apply_rules(wxWindow* window) const;
    void apply_tree(wxWindow* window) const;
};

}  // namespace zentavo::gui
