// The accessibility helper on real widgets: names on the widget that takes focus, a value label
// that stays detached, and a status bar named after field 0.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/dataview.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/support/wx_test_support.h"
#include "k83wxcontrols/accessibility.h"

namespace k83wxcontrols {
namespace {

using zentavo::test::pump_events;
using zentavo::test::TestFrame;

// Checks the accessibility helpers on GTK widgets inside a shown TestFrame, pumping events
// wherever the toolkit does its work at idle time. Names and descriptions are written and read
// back through the helpers, while label links and the status bar's role are read from GTK and ATK
// directly, so the helpers do not vouch for themselves there.
TEST(AccessibleNames, ReachTheWidgetThatTakesFocus) {
    TestFrame frame;
    auto* panel = new wxPanel(frame.get());
    auto* data_view = new wxDataViewListCtrl(panel, wxID_ANY);
    auto* list_box = new wxListBox(panel, wxID_ANY);
    auto* slider = new wxSlider(panel, wxID_ANY, 50, 0, 100);
    auto* text = new wxTextCtrl(panel, wxID_ANY);
    frame.show(panel);

    // Both controls are composites whose outer widget only scrolls; the focus goes to the inner
    // tree view, so that is where the name has to be.
    EXPECT_EQ(accessible_widget(data_view), static_cast<void*>(data_view->GtkGetTreeView()));
    EXPECT_EQ(accessible_widget(list_box), static_cast<void*>(list_box->m_treeview));
    for (wxWindow* window : {static_cast<wxWindow*>(data_view), static_cast<wxWindow*>(list_box),
                             static_cast<wxWindow*>(slider), static_cast<wxWindow*>(text)}) {
        // The arrow lies outside ASCII, so the comparison below also covers the UTF-8 conversion
        // in both directions.
        const wxString name = wxString::FromUTF8("Deck \u2192 ") + window->GetClassInfo()->GetClassName();
        ASSERT_TRUE(set_accessible_name(window, name));
        ASSERT_TRUE(set_accessible_description(window, "Help text"));
        EXPECT_EQ(accessible_name(window), name);
        EXPECT_EQ(accessible_description(window), "Help text");
    }
    EXPECT_FALSE(set_accessible_name(nullptr, "x"));
    EXPECT_EQ(accessible_name(nullptr), "");
}

// GTK can tie a label to a control through an ATK relation or through a mnemonic widget, and
// either one counts. The relation set comes with a reference of its own, so its answer is stored
// before the set is released.
bool labels_something(wxWindow* label) {
    auto* widget = static_cast<GtkWidget*>(accessible_widget(label));
    AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(widget));
    const bool labels = atk_relation_set_contains(relations, ATK_RELATION_LABEL_FOR);
    g_object_unref(relations);
    return labels || gtk_label_get_mnemonic_widget(GTK_LABEL(widget)) != nullptr;
}

// The toolkit makes a static text the label of the next control each time it rebuilds the tab
// order; a detached value label stays free of that.
TEST(ValueLabels, StayDetachedWhenTheTabOrderIsRebuilt) {
    TestFrame frame;
    auto* panel = new wxPanel(frame.get());
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* slider = new wxSlider(panel, wxID_ANY, 75, 0, 100);
    auto* value_label = new wxStaticText(panel, wxID_ANY, "75%");
    auto* plain_label = new wxStaticText(panel, wxID_ANY, "Name");
    auto* text = new wxTextCtrl(panel, wxID_ANY);
    auto* after_value = new wxTextCtrl(panel, wxID_ANY);
    sizer->Add(slider);
    sizer->Add(value_label);
    sizer->Add(after_value);
    sizer->Add(plain_label);
    sizer->Add(text);
    panel->SetSizer(sizer);
    // Must come before the frame is shown, because show pumps the idle events in which the tab
    // order is first built.
    detach_label(value_label);
    frame.show(panel);
    pump_events();
    // The undetached label is the control case: if the toolkit linked no labels at all, the check
    // on value_label would pass without proving anything.
    EXPECT_TRUE(labels_something(plain_label)) << "the toolkit no longer labels the next control";
    EXPECT_FALSE(labels_something(value_label));

    new wxTextCtrl(panel, wxID_ANY);  // a new child: the tab order is rebuilt at idle time
    // In creation order plain_label and text stand between these two; now after_value directly
    // follows value_label and would be the control it labels.
    after_value->MoveAfterInTabOrder(value_label);
    pump_events();
    EXPECT_FALSE(labels_something(value_label));
    EXPECT_TRUE(accessible_name(after_value).empty());
}

TEST(StatusBar, ItsNameFollowsFieldZero) {
    TestFrame frame;
    auto* status_bar = new AccessibleStatusBar(frame.get());
    status_bar->SetFieldsCount(2);
    frame->SetStatusBar(status_bar);
    frame.show();
    auto* object = gtk_widget_get_accessible(static_cast<GtkWidget*>(accessible_widget(status_bar)));
    EXPECT_EQ(atk_object_get_role(object), ATK_ROLE_STATUSBAR);

    frame->SetStatusText(wxString::FromUTF8("Loaded: a.wav \u2192 Deck 1"));
    EXPECT_EQ(accessible_name(status_bar), wxString::FromUTF8("Loaded: a.wav \u2192 Deck 1"));
    frame->SetStatusText("Field two", 1);
    EXPECT_EQ(accessible_name(status_bar), wxString::FromUTF8("Loaded: a.wav \u2192 Deck 1"));
    // Pushing saves the text of field 0 and popping restores it, so the name has to follow both
    // the temporary text and its return.
    status_bar->PushStatusText("Menu help");
    EXPECT_EQ(accessible_name(status_bar), "Menu help");
    status_bar->PopStatusText();
    EXPECT_EQ(accessible_name(status_bar), wxString::FromUTF8("Loaded: a.wav \u2192 Deck 1"));

    // A plain status bar, named on request.
    TestFrame other;
    wxStatusBar* plain = other->CreateStatusBar(1);
    make_status_bar_readable(plain);
    plain->SetStatusText("Ready");
    // On a plain status bar a new text does not reach the name by itself; it needs the update call
    // after each change.
    EXPECT_EQ(accessible_name(plain), "");
    update_status_bar_name(plain);
    EXPECT_EQ(accessible_name(plain), "Ready");
}

}  // namespace
}  // namespace k83wxcontrols
