/*
 * Sets the role and the name of a status bar's ATK object under GTK and does nothing on other
 * toolkits, so callers need no platform check.
 */
#include "gui/frame_accessibility.h"

#ifdef __WXGTK__
#include <atk/atk.h>
#include <gtk/gtk.h>
#endif

namespace zentavo::gui {

#ifdef __WXGTK__
namespace {
AtkObject* accessible_of(wxWindow* window) {
    if (!window) return nullptr;
    GtkWidget* widget = window->GetConnectWidget();
    // Without a connect widget the main handle is used; with neither, the callers skip the update.
    if (!widget) widget = window->GetHandle();
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}
}  // namespace

void mark_as_status_bar(wxStatusBar* bar) {
    if (AtkObject* object = accessible_of(bar)) atk_object_set_role(object, ATK_ROLE_STATUSBAR);
}

void name_status_bar(wxStatusBar* bar, const wxString& text) {
    if (AtkObject* object = accessible_of(bar)) atk_object_set_name(object, text.utf8_str());
}
#else
void mark_as_status_bar(wxStatusBar*) {}
void name_status_bar(wxStatusBar*, const wxString&) {}
#endif

}  // namespace zentavo::gui
