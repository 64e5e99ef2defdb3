/*
 * Gives wx controls names, descriptions, roles and value texts that assistive technology can read,
 * in three builds: ATK on GTK, wxAccessible on Windows, and stubs elsewhere. On GTK a call first
 * finds the native widget that takes the focus, then changes that widget's accessible object.
 * Value texts also need the toolkit's class tables patched, and two process-wide maps keep the
 * replaced function pointers so the wrappers can still call them. Status bar and focus helpers at
 * the end are shared by the three builds and rest on the functions each build defines.
 */
#include "k83wxcontrols/accessibility.h"

#include <wx/dataview.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <map>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#endif

#if defined(__WXMSW__) && wxUSE_ACCESSIBILITY
#include <wx/access.h>
#endif

namespace k83wxcontrols {

namespace {
// Whether wxWidgets has the keyboard focus on the window or one of its children.
bool focus_within(wxWindow* window) {
    // FindFocus answers null when no window of this program has the focus, so a null on either
    // side gives false.
    wxWindow* focused = wxWindow::FindFocus();
    return window && focused && (focused == window || window->IsDescendant(focused));
}
}  // namespace

#ifdef __WXGTK__

namespace {

// Picks the native widget from the most specific case to the most general. A data view or list box
// without an inner tree view falls through to the focus widget, and then to the widget the toolkit
// connects its signals to.
GtkWidget* focus_widget(wxWindow* window) {
    if (!window) return nullptr;
    if (auto* data_view = dynamic_cast<wxDataViewCtrl*>(window); data_view && data_view->GtkGetTreeView())
        return data_view->GtkGetTreeView();
    if (auto* list_box = dynamic_cast<wxListBox*>(window); list_box && list_box->m_treeview)
        return GTK_WIDGET(list_box->m_treeview);
    if (window->m_focusWidget) return window->m_focusWidget;
    return window->GetConnectWidget();
}

// The result is borrowed from the widget, so callers must not unref it. Null means there is no
// widget to ask.
AtkObject* accessible_object(wxWindow* window) {
    GtkWidget* widget = focus_widget(window);
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

// ATK answers null for a name or description that was never set; that becomes an empty string
// here.
wxString from_utf8(const char* text) { return text ? wxString::FromUTF8(text) : wxString(); }

// Marks a label that already has the notify handler, so that detach_label connects it once only.
constexpr const char* kDetachedKey = "k83wxcontrols-detached-label";

// The toolkit set `label` as the mnemonic label of the next control: undo it and the ATK
// relations that came with it.
void drop_mnemonic_widget(GtkLabel* label) {
    GtkWidget* target = gtk_label_get_mnemonic_widget(label);
    if (!target) return;
    // This extra reference keeps the target alive until the relations are removed, whatever the
    // handlers run by the next call do.
    g_object_ref(target);
    // The nested notification re-enters this function through on_mnemonic_widget_changed, finds no
    // target and returns, which ends the recursion.
    gtk_label_set_mnemonic_widget(label, nullptr);  // notifies again, with no widget
    AtkObject* label_object = gtk_widget_get_accessible(GTK_WIDGET(label));
    AtkObject* target_object = gtk_widget_get_accessible(target);
    // The relation is stored on both objects, so each direction has to be removed by itself.
    atk_object_remove_relationship(label_object, ATK_RELATION_LABEL_FOR, target_object);
    atk_object_remove_relationship(target_object, ATK_RELATION_LABELLED_BY, label_object);
    g_object_unref(target);
}

// Runs each time the toolkit gives the label a new target, so a link made by a later tab order
// rebuild is undone at once.
void on_mnemonic_widget_changed(GObject* label, GParamSpec*, gpointer) { drop_mnemonic_widget(GTK_LABEL(label)); }

}  // namespace

void* accessible_widget(wxWindow* window) { return focus_widget(window); }

// Asks wxWidgets first, then falls back to the focus widget that GTK remembers for the top-level
// window.
bool holds_window_focus(wxWindow* window) {
    if (!window) return false;
    if (focus_within(window)) return true;
    // GTK keeps each top-level window's focus widget while another window (a modal chooser or
    // box) is active, and gives it the focus again once that window has gone.
    GtkWidget* widget = focus_widget(window);
    // The outermost native widget of the control, which can differ from the one that takes the
    // focus.
    GtkWidget* outer = window->m_widget;
    if (!widget) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    // For a widget not yet placed in a window, GTK answers the topmost ancestor it has, which need
    // not be a window; such a widget holds no window's focus.
    if (!top || !GTK_IS_WINDOW(top)) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    if (!focus) return false;
    // A control built from several widgets may have its focus on an inner one, so any descendant
    // of the outer widget counts too.
    return focus == widget || (outer && (focus == outer || gtk_widget_is_ancestor(focus, outer)));
}

bool set_accessible_name(wxWindow* window, const wxString& name) {
    AtkObject* object = accessible_object(window);
    if (!object) return false;
    // The UTF-8 buffer lives only until the end of this statement; that is enough because ATK
    // keeps its own copy.
    atk_object_set_name(object, name.utf8_str());
    return true;
}

bool set_accessible_description(wxWindow* window, const wxString& description) {
    AtkObject* object = accessible_object(window);
    if (!object) return false;
    atk_object_set_description(object, description.utf8_str());
    return true;
}

namespace {

// The value text of a control: stored on its accessible object and answered through the
// "valuetext" attribute and the value's text. The accessible classes of such controls get the
// two answers wrapped once: an object without a stored text answers as before.
using ValueText = std::function<wxString(double)>;
// The key under which an accessible object owns its ValueText; value_text_of reads it and
// set_accessible_value_text writes it.
constexpr const char* kValueTextKey = "k83wxcontrols-value-text";

// The answers the toolkit gave before they were wrapped: per accessible class, and per value
// interface table (a subclass may share its parent's table, or copy the wrapped entries).
using GetAttributes = AtkAttributeSet* (*)(AtkObject*);
// Either pointer may be null, when the class left that entry of the interface unset. current_value
// tries them in the order they are declared.
struct ValueAnswers {
    void (*get_value_and_text)(AtkValue*, gdouble*, gchar**) = nullptr;
    void (*get_current_value)(AtkValue*, GValue*) = nullptr;
};
// Built on first use and kept until the program ends, because the patched classes go on calling
// the wrappers that look in here.
std::map<const void*, GetAttributes>& original_attributes() {
    static std::map<const void*, GetAttributes> answers;
    return answers;
}
std::map<const void*, ValueAnswers>& original_values() {
    static std::map<const void*, ValueAnswers> answers;
    return answers;
}

// Walks from the object's own class towards the root and takes the first recorded answer. A
// subclass initialised after its parent was wrapped has copied the wrapper and has no entry of its
// own, so the search finds the parent's entry.
GetAttributes attributes_answer(AtkObject* object) {
    for (gpointer klass = G_OBJECT_GET_CLASS(object); klass; klass = g_type_class_peek_parent(klass)) {
        const auto found = original_attributes().find(klass);
        if (found != original_attributes().end()) return found->second;
    }
    return nullptr;
}

// The same walk as attributes_answer, but keyed by the value interface table each class uses. A
// class without that interface gives a null key, which is not in the map.
const ValueAnswers* value_answers(AtkObject* object) {
    for (gpointer klass = G_OBJECT_GET_CLASS(object); klass; klass = g_type_class_peek_parent(klass)) {
        const auto found = original_values().find(g_type_interface_peek(klass, ATK_TYPE_VALUE));
        if (found != original_values().end()) return &found->second;
    }
    return nullptr;
}

// Reads the number through the recorded toolkit functions and not through ATK's public call, which
// would lead back into value_and_text and recurse.
double current_value(AtkObject* object) {
    const ValueAnswers* answers = value_answers(object);
    if (!answers) return 0.0;
    if (answers->get_value_and_text) {
        gdouble value = 0.0;
        gchar* text = nullptr;
        answers->get_value_and_text(ATK_VALUE(object), &value, &text);
        // The toolkit's text is allocated for the caller, so it is freed here even though only the
        // number is wanted.
        g_free(text);
        return value;
    }
    if (answers->get_current_value) {
        GValue value = G_VALUE_INIT;
        answers->get_current_value(ATK_VALUE(object), &value);
        // A value that is not held as a double counts as 0.0; no conversion is tried.
        const double number = G_VALUE_HOLDS_DOUBLE(&value) ? g_value_get_double(&value) : 0.0;
        // The toolkit may have left the value uninitialised, and then there is nothing to release.
        if (G_IS_VALUE(&value)) g_value_unset(&value);
        return number;
    }
    return 0.0;
}

// The stored text for the object's current value; none without a stored text, or once the
// widget is gone.
std::optional<std::string> value_text_of(AtkObject* object) {
    auto* text = static_cast<ValueText*>(g_object_get_data(G_OBJECT(object), kValueTextKey));
    // An empty std::function counts as no text, since calling it would throw.
    if (!text || !*text) return std::nullopt;
    // The accessible object can outlive its widget, and the toolkit's value functions need the
    // widget.
    if (GTK_IS_ACCESSIBLE(object) && !gtk_accessible_get_widget(GTK_ACCESSIBLE(object))) return std::nullopt;
    return std::string((*text)(current_value(object)).utf8_str());
}

// Takes the toolkit's own attribute set, which may be null for an empty list, and adds one entry
// to it. The caller owns the result.
AtkAttributeSet* attributes_with_value_text(AtkObject* object) {
    const GetAttributes original = attributes_answer(object);
    AtkAttributeSet* attributes = original ? original(object) : nullptr;
    if (const auto text = value_text_of(object)) {
        // The entry and both its strings come from GLib's allocator because whoever receives the
        // set frees them with GLib.
        auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        attribute->name = g_strdup("valuetext");
        attribute->value = g_strdup(text->c_str());
        attributes = g_slist_append(attributes, attribute);
    }
    return attributes;
}

// Replaces the toolkit's get_value_and_text. Either out pointer may be null; a stored text wins,
// then the toolkit's own text, and otherwise the text stays null.
void value_and_text(AtkValue* value_object, gdouble* value, gchar** text) {
    AtkObject* object = ATK_OBJECT(value_object);
    if (value) *value = current_value(object);
    if (!text) return;
    *text = nullptr;
    if (const auto stored = value_text_of(object)) {
        *text = g_strdup(stored->c_str());
    } else if (const ValueAnswers* answers = value_answers(object); answers && answers->get_value_and_text) {
        // The number was already written above, so this second one is thrown away; the toolkit
        // function is still given a valid place for it.
        gdouble ignored = 0.0;
        answers->get_value_and_text(value_object, &ignored, text);
    }
}

// Patches the class and not the single object, so every object of that class goes through the
// wrappers from now on. Answers false, with nothing changed, for an object that has no value
// interface.
bool wrap_value_answers(AtkObject* object) {
    if (!ATK_IS_VALUE(object)) return false;
    auto* object_class = ATK_OBJECT_GET_CLASS(object);
    auto* value_iface = static_cast<AtkValueIface*>(g_type_interface_peek(object_class, ATK_TYPE_VALUE));
    if (!value_iface) return false;
    // Without this test a second call would record the wrapper as the toolkit's answer, and the
    // wrapper would then call itself without end.
    if (object_class->get_attributes != attributes_with_value_text) {
        original_attributes()[object_class] = object_class->get_attributes;
        object_class->get_attributes = attributes_with_value_text;
    }
    if (value_iface->get_value_and_text != value_and_text) {
        // get_current_value is recorded although it is not replaced: current_value needs it for
        // classes whose get_value_and_text was null.
        original_values()[value_iface] = ValueAnswers{value_iface->get_value_and_text, value_iface->get_current_value};
        value_iface->get_value_and_text = value_and_text;
    }
    return true;
}

}  // namespace

bool set_accessible_value_text(wxWindow* window, std::function<wxString(double)> value_text) {
    AtkObject* object = accessible_object(window);
    // Wrapping comes before the allocation, so a control without a value interface fails with
    // nothing stored.
    if (!object || !wrap_value_answers(object)) return false;
    // The accessible object owns the function from here on. Setting a new one deletes the previous
    // one, and the last is deleted together with the object.
    g_object_set_data_full(G_OBJECT(object), kValueTextKey, new ValueText(std::move(value_text)),
                           [](gpointer text) { delete static_cast<ValueText*>(text); });
    return true;
}

// Asks the stored function directly, so the result is the text for the value at this moment.
wxString accessible_value_text(wxWindow* window) {
    AtkObject* object = accessible_object(window);
    const auto text = object ? value_text_of(object) : std::nullopt;
    return text ? wxString::FromUTF8(*text) : wxString();
}

wxString accessible_name(wxWindow* window) {
    AtkObject* object = accessible_object(window);
    return object ? from_utf8(atk_object_get_name(object)) : wxString();
}

wxString accessible_description(wxWindow* window) {
    AtkObject* object = accessible_object(window);
    return object ? from_utf8(atk_object_get_description(object)) : wxString();
}

void detach_label(wxWindow* static_text) {
    GtkWidget* widget = focus_widget(static_text);
    // A static box's title is the label widget of its frame.
    if (widget && GTK_IS_FRAME(widget)) widget = gtk_frame_get_label_widget(GTK_FRAME(widget));
    // A box without a title, or with a title that is not a plain label, is left as it is.
    if (!widget || !GTK_IS_LABEL(widget)) return;
    // Calling this twice on one label must not connect the handler twice.
    if (!g_object_get_data(G_OBJECT(widget), kDetachedKey)) {
        g_object_set_data(G_OBJECT(widget), kDetachedKey, GINT_TO_POINTER(1));
        g_signal_connect(widget, "notify::mnemonic-widget", G_CALLBACK(on_mnemonic_widget_changed), nullptr);
    }
    // The handler only catches later changes; this removes a link that exists already.
    drop_mnemonic_widget(GTK_LABEL(widget));
}

namespace {

// Runs whenever a widget is mapped: a top-level dialog gets the dialog role and a message box
// its title as name. GTK names a message box after its kind and gives a dialog window the
// frame role, so a screen reader would say "Question" or "Options frame".
gboolean on_widget_mapped(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
    // An emission hook that answers FALSE is removed, so each early exit also answers TRUE.
    if (n_values < 1) return TRUE;
    GObject* instance = G_VALUE_HOLDS_OBJECT(&values[0]) ? static_cast<GObject*>(g_value_get_object(&values[0])) : nullptr;
    if (!instance || !GTK_IS_WINDOW(instance)) return TRUE;
    GtkWindow* window = GTK_WINDOW(instance);
    AtkObject* object = gtk_widget_get_accessible(GTK_WIDGET(window));
    if (!object) return TRUE;
    const char* title = gtk_window_get_title(window);
    if (GTK_IS_MESSAGE_DIALOG(window)) {
        // A message box without a title keeps the name GTK gave it.
        if (title && *title) atk_object_set_name(object, title);
    } else if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DIALOG &&
               atk_object_get_role(object) == ATK_ROLE_FRAME) {
        // Only the default frame role is replaced, so a dialog whose role was set to something
        // else keeps it.
        atk_object_set_role(object, ATK_ROLE_DIALOG);
    }
    return TRUE;  // stay installed
}

// Visits the whole tree below the window, so boxes nested inside other boxes are detached too.
void detach_group_titles(wxWindow* window) {
    if (!window) return;
    if (wxDynamicCast(window, wxStaticBox)) detach_label(window);
    for (wxWindow* child : window->GetChildren()) detach_group_titles(child);
}

}  // namespace

void label_groups_by_own_titles(wxWindow* root) { detach_group_titles(root); }

void install_window_accessibility() {
    static bool installed = false;
    if (installed) return;
    const guint map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    // The signal exists only once the GtkWidget class has been initialised. The flag is still
    // false here, so a later call can try again.
    if (map_signal == 0) return;
    // The hook sees every widget that is mapped, which is why on_widget_mapped filters for windows
    // itself.
    g_signal_add_emission_hook(map_signal, 0, on_widget_mapped, nullptr, nullptr);
    installed = true;
}

void make_status_bar_readable(wxStatusBar* status_bar) {
    if (AtkObject* object = accessible_object(status_bar)) atk_object_set_role(object, ATK_ROLE_STATUSBAR);
    update_status_bar_name(status_bar);
}

#elif defined(__WXMSW__) && wxUSE_ACCESSIBILITY

namespace {

// Answers the name and description it was given and leaves everything else to the system.
class NamedAccessible : public wxAccessible {
public:
    using wxAccessible::wxAccessible;
    wxString name;
    wxString description;

    wxAccStatus GetName(int child_id, wxString* out) override {
        // This answer hands the question back to the system: for child elements, and for the
        // control itself while no name is set.
        if (child_id != wxACC_SELF || name.empty()) return wxACC_NOT_IMPLEMENTED;
        *out = name;
        return wxACC_OK;
    }
    wxAccStatus GetDescription(int child_id, wxString* out) override {
        if (child_id != wxACC_SELF || description.empty()) return wxACC_NOT_IMPLEMENTED;
        *out = description;
        return wxACC_OK;
    }
};

// Creates the accessible object on first use, so the setters may run in any order and share one
// object.
NamedAccessible* named_accessible(wxWindow* window) {
    if (!window) return nullptr;
    if (auto* existing = dynamic_cast<NamedAccessible*>(window->GetAccessible())) return existing;
    auto* created = new NamedAccessible(window);
    // The window takes ownership and deletes an accessible object of another class that it held
    // before.
    window->SetAccessible(created);
    return created;
}

}  // namespace

void* accessible_widget(wxWindow* window) { return window ? window->GetHWND() : nullptr; }

bool holds_window_focus(wxWindow* window) { return focus_within(window); }

bool set_accessible_name(wxWindow* window, const wxString& name) {
    NamedAccessible* accessible = named_accessible(window);
    if (!accessible) return false;
    accessible->name = name;
    // Windows does not notice that the stored string changed, so the event tells listening screen
    // readers to ask again.
    wxAccessible::NotifyEvent(wxACC_EVENT_OBJECT_NAMECHANGE, window, wxOBJID_CLIENT, wxACC_SELF);
    return true;
}

bool set_accessible_description(wxWindow* window, const wxString& description) {
    NamedAccessible* accessible = named_accessible(window);
    if (!accessible) return false;
    accessible->description = description;
    return true;
}

// The text is not stored in this build, and false tells the caller so.
bool set_accessible_value_text(wxWindow*, std::function<wxString(double)>) { return false; }
wxString accessible_value_text(wxWindow*) { return {}; }

wxString accessible_name(wxWindow* window) {
    // Reading does not create the object; a window that was never named answers an empty string.
    auto* accessible = window ? dynamic_cast<NamedAccessible*>(window->GetAccessible()) : nullptr;
    return accessible ? accessible->name : wxString();
}

wxString accessible_description(wxWindow* window) {
    auto* accessible = window ? dynamic_cast<NamedAccessible*>(window->GetAccessible()) : nullptr;
    return accessible ? accessible->description : wxString();
}

void detach_label(wxWindow*) {}
void label_groups_by_own_titles(wxWindow*) {}
void install_window_accessibility() {}

void make_status_bar_readable(wxStatusBar* status_bar) { update_status_bar_name(status_bar); }

#else  // no accessibility interface in this toolkit build

void* accessible_widget(wxWindow*) { return nullptr; }

// The focus test needs only wxWidgets, so set_enabled_keeping_focus still moves the focus in this
// build.
bool holds_window_focus(wxWindow* window) { return focus_within(window); }
bool set_accessible_name(wxWindow*, const wxString&) { return false; }
bool set_accessible_description(wxWindow*, const wxString&) { return false; }
bool set_accessible_value_text(wxWindow*, std::function<wxString(double)>) { return false; }
wxString accessible_value_text(wxWindow*) { return {}; }
wxString accessible_name(wxWindow*) { return {}; }
wxString accessible_description(wxWindow*) { return {}; }
void detach_label(wxWindow*) {}
void label_groups_by_own_titles(wxWindow*) {}
void install_window_accessibility() {}
void make_status_bar_readable(wxStatusBar* status_bar) { update_status_bar_name(status_bar); }

#endif

namespace {

// The status fields after field 0, joined by ", ", as the status bar's description (set only
// when it changes: every set raises a change event).
void update_status_bar_description(wxStatusBar* status_bar) {
    wxString others;
    // Starts at 1 because field 0 is already the name.
    for (int field = 1; field < status_bar->GetFieldsCount(); ++field) {
        const wxString text = status_bar->GetStatusText(field);
        if (text.empty()) continue;
        if (!others.empty()) others += ", ";
        others += text;
    }
    if (accessible_description(status_bar) != others) set_accessible_description(status_bar, others);
}

}  // namespace

void update_status_bar_name(wxStatusBar* status_bar) {
    if (!status_bar) return;
    // A bar without fields gets an empty name, since there is no field 0 to read.
    set_accessible_name(status_bar, status_bar->GetFieldsCount() > 0 ? status_bar->GetStatusText(0) : wxString());
    update_status_bar_description(status_bar);
}

void set_enabled_keeping_focus(wxWindow* control, bool enabled, wxWindow* next_focus) {
    if (!control || control->IsEnabled() == enabled) return;
    // The focus has to move before Enable(false), while the control can still serve as the
    // starting point for Navigate.
    if (!enabled && holds_window_focus(control)) {
        // Passing the control itself as next_focus would put the focus back on what is about to be
        // disabled, so that case uses the tab order.
        if (next_focus && next_focus != control && next_focus->IsShownOnScreen() && next_focus->IsEnabled())
            next_focus->SetFocus();
        else
            control->Navigate(wxNavigationKeyEvent::IsForward);
    }
    control->Enable(enabled);
}

AccessibleStatusBar::AccessibleStatusBar(wxWindow* parent, wxWindowID id, long style, const wxString& name)
    : wxStatusBar(parent, id, style, name) {
    // Sets role and name at once, so the bar can be read before its first text is written.
    make_status_bar_readable(this);
}

void AccessibleStatusBar::DoUpdateStatusText(int number) {
    wxStatusBar::DoUpdateStatusText(number);
    // A write to field 2, say, refreshes the description alone, so the name is not set again and
    // the main status is not announced a second time.
    if (number == 0)
        update_status_bar_name(this);
    else
        update_status_bar_description(this);
}

}  // namespace k83wxcontrols
