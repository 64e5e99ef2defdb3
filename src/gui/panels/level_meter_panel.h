// The level meter's bar: a plain panel that paints its value 0..100 as a coloured fill inside a
// grey outline, double-buffered, and repaints only when the value changes.
// Threads: GUI thread only.
#pragma once

#include <wx/panel.h>

class wxDC;
class wxPaintEvent;

namespace zentavo::gui {

class LevelMeterPanel : public wxPanel {
public:
    /// A bar 20 pixels high that stretches to the width its sizer gives it; value 0.
    explicit LevelMeterPanel(wxWindow* parent, wxWindowID id = wxID_ANY);

    int value() const { return _value; }
    /// Stores the value (clamped to 0..100) and asks for a repaint without erasing the
    /// background, only when it differs from the stored one. True when it changed.
    bool set_value(int value);

    /// The paint handler (bound to this panel's paint event).
    void _on_level_bar_paint(wxPaintEvent& event);

    /// Draws the bar into `dc` as it is painted on screen, for a bar of `size`.
    void draw(wxDC& dc, const wxSize& size) const;

    /// How often the bar was painted (for checks that it repaints only on a change).
    long paint_count() const { return paint_count_; }

private:
    int _value = 0;
    long paint_count_ = 0;
};

}  // namespace zentavo::gui
