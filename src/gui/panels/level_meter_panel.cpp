/*
 * Paints a stored level as a coloured fill inside a grey outline. Setting a value only stores it
 * and invalidates the window; the drawing comes later, when the paint handler passes a buffered
 * context and the current client size to the draw routine, which reads the stored value and leaves
 * it unchanged.
 */
#include "gui/panels/level_meter_panel.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "gui/core/transport_rules.h"

namespace zentavo::gui {

namespace {
constexpr int BAR_HEIGHT = 20;
}

LevelMeterPanel::LevelMeterPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(-1, BAR_HEIGHT), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE,
              "level_bar") {
    // The whole bar is painted by the handler: no background erase, so no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(-1, BAR_HEIGHT));
    Bind(wxEVT_PAINT, &LevelMeterPanel::_on_level_bar_paint, this);
}

bool LevelMeterPanel::set_value(int value) {
    value = std::clamp(value, 0, 100);
    if (value == _value) return false;
    _value = value;
    Refresh(false);
    return true;
}

void LevelMeterPanel::_on_level_bar_paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    ++paint_count_;
    draw(dc, GetClientSize());
}

void LevelMeterPanel::draw(wxDC& dc, const wxSize& size) const {
    const int w = size.GetWidth();
    const int h = size.GetHeight();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT), 1));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, w, h);
    const int fill = level_fill_width(_value, w);
    // The fill starts one pixel inside the outline and stops one short of the bottom: at height 20
    // it covers rows 1 to 18. At height 2 or less no row is left between the outline's edges.
    if (fill > 0 && h > 2) {
        const BarColour colour = level_bar_colour(_value);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(colour.red, colour.green, colour.blue)));
        dc.DrawRectangle(1, 1, fill, h - 2);
    }
}

}  // namespace zentavo::gui
