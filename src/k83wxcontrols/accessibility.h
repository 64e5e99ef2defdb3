// Accessible names, descriptions, label relations and a readable status bar for wx controls.
// Threads: GUI thread only.
//
// On GTK the toolkit's own SetName/SetLabel never reach a screen reader: names are set through
// ATK on the native widget that takes keyboard focus (for a data view or list box the inner tree
// view). An explicit ATK name does not follow a later SetLabel: call set_accessible_name again
// wherever a label changes. On Windows names go through a wxAccessible object (built only where
// wxUSE_ACCESSIBILITY is on); elsewhere the calls only store the name as the window's wx name.
#pragma once

#include <functional>

#include <wx/statusbr.h>
#include <wx/string.h>

class wxWindow;

namespace k83wxcontrols {

/// The native object that carries the accessible object of `window`: on GTK the GtkWidget that
/// takes keyboard focus; nullptr on other platforms or for a null window.
void* accessible_widget(wxWindow* window);

/// Sets the name a screen reader reads for `window`. Answers false when the window has no
/// accessible object to name.
bool set_accessible_name(wxWindow* window, const wxString& name);

/// Sets the description a screen reader reads after the name.
bool set_accessible_description(wxWindow* window, const wxString& description);

/// Makes a screen reader read the value of `window` (a slider) as `value_text` answers it for the
/// control's current value (a value label's text with its unit: "+3.0 dB", "0.5 x"), asked each
/// time the reader reads the value, so every step is read with its text and never a stale one.
/// On GTK the text is the accessible object's "valuetext" attribute (what orca reads in place of
/// the number) and the text of its value; on Windows answer it from wxAccessible::GetValue.
/// `value_text` must not refer to the window: the accessible object can outlive it.
bool set_accessible_value_text(wxWindow* window, std::function<wxString(double value)> value_text);

/// The value text a screen reader reads for `window` now (empty when none was set).
wxString accessible_value_text(wxWindow* window);

/// The accessible name and description as a screen reader sees them now (empty when none).
wxString accessible_name(wxWindow* window);
wxString accessible_description(wxWindow* window);

/// Keeps a static text from labelling the control after it. On GTK the toolkit makes a static
/// text the mnemonic label (ATK LABEL_FOR) of its next sibling whenever the tab order is rebuilt;
/// a value shown beside a slider would then become the name of the next control. The text stays
/// detached for its whole life, however often the tab order is rebuilt. For a static box it is
/// the box's title that is detached (else the first control in the box is read by the title).
void detach_label(wxWindow* static_text);

/// Keeps every group box under `root` (the window itself included) labelled by its own title
/// only. On GTK the toolkit makes a box's title the label of the next focusable sibling (often
/// the next group, or the dialog's OK button); this detaches each title, so the box alone
/// carries it as its name. Call once a window's controls are built.
void label_groups_by_own_titles(wxWindow* root);

/// Whether `window` (or a control inside it) holds the keyboard focus of its top-level window,
/// also while that window is not active: right after a modal chooser or message box closed,
/// before the focus has come back to the window that opened it.
bool holds_window_focus(wxWindow* window);

/// Enables or disables `control`. A control that is disabled while it holds the keyboard focus
/// (also the focus its window gets back once a modal chooser or box has closed) first hands the
/// focus on: to `next_focus` when that is shown and enabled, else to the next control of the tab
/// order, so the focus is never left on nothing.
void set_enabled_keeping_focus(wxWindow* control, bool enabled, wxWindow* next_focus = nullptr);

/// Makes every window the program shows from now on read right by a screen reader: a dialog
/// with the dialog role (not "frame"), a message box named by its title (not by its kind,
/// "Question" or "Error"). Call once at program start, after the toolkit is initialised.
void install_window_accessibility();

/// Gives `status_bar` the status-bar role and names it after field 0 now. Use
/// AccessibleStatusBar to keep the name in step with every write, or call
/// update_status_bar_name after each write to a plain wxStatusBar.
void make_status_bar_readable(wxStatusBar* status_bar);

/// Sets the accessible name of `status_bar` to the text of its field 0 (a name-change event
/// follows on GTK, so a screen reader hears the new status) and its description to the other
/// fields, joined by ", ", so they can be read back on demand.
void update_status_bar_name(wxStatusBar* status_bar);

/// A status bar a screen reader can read: the status-bar role, an accessible name that follows
/// field 0 and a description that follows the other fields on every SetStatusText,
/// PushStatusText and PopStatusText.
/// A frame installs it with SetStatusBar(new AccessibleStatusBar(frame)) or from OnCreateStatusBar.
class AccessibleStatusBar : public wxStatusBar {
public:
    AccessibleStatusBar(wxWindow* parent, wxWindowID id = wxID_ANY, long style = wxSTB_DEFAULT_STYLE,
                        const wxString& name = wxASCII_STR(wxStatusBarNameStr));

protected:
    void DoUpdateStatusText(int number) override;
};

}  // namespace k83wxcontrols
