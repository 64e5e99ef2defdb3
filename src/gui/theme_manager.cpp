#include "gui/theme_manager.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

namespace zentavo::gui {

wxColour to_wx_colour(const Rgb& colour) { return wxColour(colour.red, colour.green, colour.blue); }

ThemeManager::ThemeManager(config::ConfigManager* config_manager)
    : ThemeModel(config_manager, &ThemeManager::system_appearance_is_dark) {}

ThemeManager::ThemeManager(config::ConfigManager* config_manager, SystemAppearance system_is_dark)
    : ThemeModel(config_manager, std::move(system_is_dark)) {}

bool ThemeManager::system_appearance_is_dark() { return wxSystemSettings::GetAppearance().IsDark(); }

void ThemeManager::apply_theme(wxWindow* window, bool recursive) const {
    if (!window) return;
    if (recursive) {
        apply_tree(window);
    } else {
        apply_rules(window);
    }
    window->Refresh();
}

void ThemeManager::apply_tree(wxWindow* window) const {
    apply_rules(window);
    for (wxWindow* child : window->GetChildren()) apply_tree(child);
}

namespace {

template <typename T> bool exactly(const wxWindow* window) { return window->GetClassInfo() == wxCLASSINFO(T); }

bool platform_drawn(const wxWindow* window) {
    return exactly<wxMenuBar>(window) || exactly<wxStatusBar>(window) || exactly<wxCheckBox>(window) ||
           exactly<wxRadioButton>(window) || exactly<wxRadioBox>(window) || exactly<wxToggleButton>(window) ||
           exactly<wxCheckListBox>(window) || wxDynamicCast(const_cast<wxWindow*>(window), wxCheckBox) ||
           wxDynamicCast(const_cast<wxWindow*>(window), wxRadioButton) ||
           wxDynamicCast(const_cast<wxWindow*>(window), wxStatusBar);
}

}  // namespace

void ThemeManager::apply_rules(wxWindow* window) const {
    const Palette& c = colors();
    const bool dark = is_dark();
    auto paint = [window](const Rgb& background, const Rgb& foreground) {
        window->SetBackgroundColour(to_wx_colour(background));
        window->SetForegroundColour(to_wx_colour(foreground));
    };
    try {
        if (platform_drawn(window)) return;
        if (wxDynamicCast(window, wxStaticBox)) {
            window->SetForegroundColour(to_wx_colour(c.fg));
        } else if (dynamic_cast<LevelMeterMarker*>(window)) {
            window->SetBackgroundColour(to_wx_colour(dark ? c.bg_alt : c.bg));
        } else if (wxDynamicCast(window, wxPanel) || wxDynamicCast(window, wxScrolledWindow) ||
                   wxDynamicCast(window, wxFrame) || wxDynamicCast(window, wxDialog)) {
            paint(c.bg, c.fg);
        } else if (wxDynamicCast(window, wxButton) && !wxDynamicCast(window, wxToggleButton)) {
            paint(c.button_bg, c.button_fg);
        } else if (wxDynamicCast(window, wxTextCtrl) || wxDynamicCast(window, wxSpinCtrl) ||
                   wxDynamicCast(window, wxSpinCtrlDouble)) {
            paint(c.input_bg, c.input_fg);
        } else if (wxDynamicCast(window, wxStaticText)) {
            window->SetForegroundColour(to_wx_colour(c.fg));
        } else if (wxDynamicCast(window, wxChoice) || wxDynamicCast(window, wxComboBox)) {
            paint(c.input_bg, c.input_fg);
        } else if (wxDynamicCast(window, wxSlider)) {
            window->SetBackgroundColour(to_wx_colour(dark ? c.bg_alt : c.bg));
        } else if (wxDynamicCast(window, wxNotebook)) {
            paint(c.bg, c.fg);
        } else if (wxDynamicCast(window, wxListCtrl) || wxDynamicCast(window, wxListBox) ||
                   wxDynamicCast(window, wxDataViewCtrl)) {
            paint(c.input_bg, c.input_fg);
        }
        // Static lines and everything else keep their colours.
    } catch (...) {
        // A widget that refuses a colour does not stop the walk.
    }
}

}  // namespace zentavo::gui
