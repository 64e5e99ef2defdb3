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

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <string>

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
    return exactly<wxMenuBar>(window) || exactly<wxCheckBox>(window) || exactly<wxRadioButton>(window) ||
           exactly<wxRadioBox>(window) || exactly<wxToggleButton>(window) || exactly<wxCheckListBox>(window) ||
           wxDynamicCast(const_cast<wxWindow*>(window), wxCheckBox) ||
           wxDynamicCast(const_cast<wxWindow*>(window), wxRadioButton);
}

#ifdef __WXGTK__
/// The column headers of a GTK tree view are buttons of their own, which the toolkit's colours do
/// not reach: a style sheet for the whole screen colours the headers of the tree views that carry
/// this class, and the class follows the theme.
constexpr const char* DARK_HEADER_CLASS = "zentavo-dark-header";

std::string css_colour(const Rgb& colour) {
    return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue) + ")";
}

void colour_headers(wxDataViewCtrl* view, bool dark, const Palette& palette) {
    GtkWidget* tree = view->GtkGetTreeView();
    if (!tree) return;
    static GtkCssProvider* provider = nullptr;
    if (!provider) {
        provider = gtk_css_provider_new();
        const std::string css = std::string("treeview.") + DARK_HEADER_CLASS + " header button { background-image: none; "
                                "background-color: " + css_colour(palette.button_bg) + "; color: " +
                                css_colour(palette.button_fg) + "; border-color: " + css_colour(palette.border) + "; }";
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    GtkStyleContext* style = gtk_widget_get_style_context(tree);
    if (dark) gtk_style_context_add_class(style, DARK_HEADER_CLASS);
    else gtk_style_context_remove_class(style, DARK_HEADER_CLASS);
}

/// A disabled GTK scale draws its trough in nearly the window's own colour, so a disabled slider
/// shows a knob and no track; a style sheet for the whole screen gives the track a visible grey in
/// either theme.
void show_disabled_slider_tracks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    const char* css =
        "scale:disabled trough { background-image: none; background-color: rgb(200,200,200); "
        "border: 1px solid rgb(140,140,140); min-height: 3px; min-width: 3px; } "
        "scale:disabled trough highlight { background-image: none; background-color: rgb(140,140,140); "
        "border-color: rgb(140,140,140); }";
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}
#endif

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
        if (wxDynamicCast(window, wxStatusBar)) {
            // Drawn by the toolkit itself on GTK; where the system's look is light it would stay a
            // light strip in the dark theme, so it takes the theme's colours.
            paint(dark ? c.bg_alt : c.bg, c.fg);
            return;
        }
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
#ifdef __WXGTK__
            show_disabled_slider_tracks();
#endif
        } else if (wxDynamicCast(window, wxNotebook)) {
            paint(c.bg, c.fg);
        } else if (wxDynamicCast(window, wxListCtrl) || wxDynamicCast(window, wxListBox) ||
                   wxDynamicCast(window, wxDataViewCtrl)) {
            paint(c.input_bg, c.input_fg);
#ifdef __WXGTK__
            if (auto* view = wxDynamicCast(window, wxDataViewCtrl)) colour_headers(view, dark, themes().at("dark"));
#endif
        }
        // Static lines and everything else keep their colours.
    } catch (...) {
        // A widget that refuses a colour does not stop the walk.
    }
}

}  // namespace zentavo::gui
