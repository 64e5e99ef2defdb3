// The accessible spin control, the text-entry dialog and the list-book on real widgets, in a
// window session (scripts/gui-session.sh).
#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/accessible_listbook.h"
#include "k83wxcontrols/accessible_spin_ctrl.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <memory>
#include <string>
#include <vector>

namespace k83wxcontrols {
namespace {

// Drives the controls with synthetic key, list and spin events or a simulated mouse click, then
// compares what they show with the events a handler recorded. WindowTest supplies a frame and a
// panel, and the two fixtures derived from it add one control and its recorder; other tests that
// need a frame create and destroy their own. Since the toolkit queues part of its work, the tests
// call settle, a fixed number of event rounds, before they go on.
void settle() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// A shown frame that the test's controls live on; destroyed with the test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "controls test", wxDefaultPosition, wxSize(640, 480));
        panel = new wxPanel(frame);
    }
    void TearDown() override {
        // Destroy only schedules the deletion of a top-level window, so events are run here to
        // finish it before the next test begins.
        frame->Destroy();
        settle();
    }
    // Call this once the sizer holds the controls; the panel takes ownership of it. The wait for
    // the window is bounded at 100 rounds of at least 10 ms, so a display that never maps it
    // cannot hang the run.
    void show(wxSizer* sizer) {
        panel->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        // Wait until the display server has mapped the window.
        for (int i = 0; i < 100 && !frame->IsShownOnScreen(); ++i) {
            wxMilliSleep(10);
            settle();
        }
        // Another 20 rounds, at least 200 ms together, let the events that follow the mapping
        // arrive before a test sends its own.
        for (int i = 0; i < 20; ++i) {
            wxMilliSleep(10);
            settle();
        }
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
};

// ---- spin control ----

class SpinCtrlTest : public WindowTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because the control needs the panel as its parent.
        WindowTest::SetUp();
        auto* column = new wxBoxSizer(wxVERTICAL);
        // Starts at 2.0 in the range 0.5 to 10.0 with a step of 0.1; the expected numbers in the
        // tests of this fixture follow from these.
        spin = new AccessibleSpinCtrl(panel, "Crossfade Duration (seconds):", 2.0, 0.5, 10.0, 0.1);
        column->Add(spin, 0, wxEXPAND);
        show(column);
        // Bound after construction, so nothing sent while the control is built gets recorded. The
        // recorder reads the control and not the event, which shows whether the field was already
        // up to date when the handler ran.
        spin->Bind(wxEVT_SPINCTRLDOUBLE, [this](wxCommandEvent& event) {
            event.Skip();
            seen.push_back(spin->GetValue());
            seen_texts.push_back(spin->text_ctrl->GetValue().ToStdString());
        });
    }

    // Sends a key press to the field as the toolkit does; answers whether the field consumed it.
    bool press(int key_code) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = key_code;
        // A handler bound for a certain source or id finds the event only if these are filled in,
        // as they are for a real key press.
        key.SetEventObject(spin->text_ctrl);
        key.SetId(spin->text_ctrl->GetId());
        return spin->text_ctrl->GetEventHandler()->ProcessEvent(key);
    }

    // SetValue sends a text event, so the control reacts as it does to typing. The records are
    // cleared afterwards, and a test then counts only the events of its next action.
    void type(const char* text) {
        spin->text_ctrl->SetValue(text);
        seen.clear();
        seen_texts.clear();
    }

    std::string field() const { return spin->text_ctrl->GetValue().ToStdString(); }

    AccessibleSpinCtrl* spin = nullptr;
    std::vector<double> seen;
    std::vector<std::string> seen_texts;
};

TEST_F(SpinCtrlTest, StartsWithTheValueNamedByItsLabel) {
    EXPECT_EQ(field(), "2.0");
    // The button counts in whole steps: 0.5 / 0.1 is 5, 10.0 / 0.1 is 100 and the start value 2.0
    // is 20.
    EXPECT_EQ(spin->spin_btn->GetMin(), 5);
    EXPECT_EQ(spin->spin_btn->GetMax(), 100);
    EXPECT_EQ(spin->spin_btn->GetValue(), 20);
    EXPECT_EQ(accessible_name(spin->text_ctrl), "Crossfade Duration (seconds):");
    EXPECT_EQ(spin->label->GetLabel(), "Crossfade Duration (seconds):");
#ifdef __WXGTK__
    // Only the field may take the focus, so the Tab key stops once per control.
    EXPECT_FALSE(gtk_widget_get_can_focus(static_cast<GtkWidget*>(accessible_widget(spin->spin_btn))));
    EXPECT_TRUE(gtk_widget_get_can_focus(static_cast<GtkWidget*>(accessible_widget(spin->text_ctrl))));
#endif
}

TEST_F(SpinCtrlTest, UpAndDownStepClampAndNotifyTwice) {
    struct Case {
        const char* typed;
        int key;
        const char* after;
        int position;
        std::size_t handler_calls;
    };
    // A step starts from the typed number and is clamped afterwards: 25 down is 24.9 and becomes
    // 10.0, where clamping first would have given 9.9. Stepping at a bound changes nothing but
    // still notifies twice. Text that is no finite number stays as typed and notifies once;
    // position -1 marks these rows, whose button must not move.
    const Case cases[] = {
        {"2.0", WXK_UP, "2.1", 21, 2},      {"2.0", WXK_DOWN, "1.9", 19, 2},
        {"9.95", WXK_UP, "10.0", 100, 2},   {"10.0", WXK_UP, "10.0", 100, 2},
        {"0.5", WXK_DOWN, "0.5", 5, 2},     {"25", WXK_DOWN, "10.0", 100, 2},
        {"abc", WXK_UP, "abc", -1, 1},      {"nan", WXK_DOWN, "nan", -1, 1},
        {"2.0", WXK_NUMPAD_UP, "2.1", 21, 2},
    };
    for (const auto& c : cases) {
        // Puts the button at 30 beforehand, a position that no row expects, so a button left alone
        // can be told from one that moved.
        type("3.0");
        const int position_before = spin->spin_btn->GetValue();
        type(c.typed);
        EXPECT_TRUE(press(c.key)) << c.typed << ": the key is consumed";
        EXPECT_EQ(field(), c.after) << c.typed;
        EXPECT_EQ(spin->spin_btn->GetValue(), c.position == -1 ? position_before : c.position) << c.typed;
        ASSERT_EQ(seen.size(), c.handler_calls) << c.typed;
        for (const auto& text : seen_texts) {
            EXPECT_EQ(text, c.after) << c.typed << ": the handler sees the new text";
        }
    }
}

// An answer of false means the control let the key go on, so moving the caret and entering digits
// remain the field's own business.
TEST_F(SpinCtrlTest, OtherKeysPassOn) {
    type("2.0");
    EXPECT_FALSE(press(WXK_LEFT));
    EXPECT_FALSE(press('5'));
    EXPECT_EQ(field(), "2.0");
    EXPECT_TRUE(seen.empty());
}

TEST_F(SpinCtrlTest, TypedTextStaysWhileTheValueClamps) {
    struct Case {
        const char* typed;
        double value;
        int position;
    };
    // The field keeps 25 while the value reads 10.0, and blanks around 3.4 are ignored. For abc
    // the value falls back to 2.0, but the button stays at 5, where the 0.5 typed before each row
    // had put it.
    const Case cases[] = {{"25", 10.0, 100}, {"0", 0.5, 5}, {"abc", 2.0, 5}, {" 3.4 ", 3.4, 34}, {"0.7", 0.7, 7}};
    for (const auto& c : cases) {
        type("0.5");
        type(c.typed);
        EXPECT_EQ(field(), c.typed);
        EXPECT_DOUBLE_EQ(spin->GetValue(), c.value) << c.typed;
        EXPECT_EQ(spin->spin_btn->GetValue(), c.position) << c.typed;
    }
}

TEST_F(SpinCtrlTest, SpinButtonClickShowsTheStepAndNotifiesOnceWithTheNewValue) {
    type("0.7");
    ASSERT_EQ(spin->spin_btn->GetValue(), 7);
    // A click on the upper half of the button, through the display server.
    const wxRect rect = spin->spin_btn->GetScreenRect();
    // A quarter of the height must land clearly inside the upper half; with a height of 20 the
    // pointer goes 5 pixels below the top edge.
    ASSERT_GT(rect.height, 4);
    // The click goes to whatever window lies under the pointer, so the frame has to be on top.
    frame->Raise();
    settle();
    wxUIActionSimulator mouse;
    mouse.MouseMove(rect.x + rect.width / 2, rect.y + rect.height / 4);
    settle();
    mouse.MouseClick();
    // The click comes back through the display server at some later time, so this polls for up to
    // 50 rounds and stops at the first recorded event.
    for (int i = 0; i < 50 && seen.empty(); ++i) {
        wxMilliSleep(20);
        settle();
    }
    EXPECT_EQ(field(), "0.8");
    // One notification only, unlike the two that an arrow key causes.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0], 0.8) << "the handler reads the value after the field holds it";
    EXPECT_EQ(seen_texts[0], "0.8");
}

TEST_F(SpinCtrlTest, TypingNotifiesOnceAndMovesTheButton) {
    type("2.0");
    spin->text_ctrl->SetValue("4.2");
    EXPECT_EQ(spin->spin_btn->GetValue(), 42);
    EXPECT_EQ(seen.size(), 1u);
}

// The control starts at 8.0 yet answers 5.0 for unreadable text, so the fallback is not the start
// value. It fits the 2.0 seen with the range 0.5 to 10.0, raised here to the lower bound 5.0.
TEST(SpinCtrlBounds, FallbackIsClampedIntoTheRange) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bounds");
    AccessibleSpinCtrl spin(frame, "Gap:", 8.0, 5.0, 30.0, 0.5);
    // ChangeValue sends no text event, so GetValue has to read the field itself to notice the
    // change.
    spin.text_ctrl->ChangeValue("abc");
    EXPECT_DOUBLE_EQ(spin.GetValue(), 5.0);
    frame->Destroy();
    settle();
}

TEST(SpinCtrlLifetime, WidgetsOutlivingTheControlKeepWorking) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "lifetime");
    auto* spin = new AccessibleSpinCtrl(frame, "Gap:", 2.0, 0.5, 10.0, 0.1);
    wxTextCtrl* text = spin->text_ctrl;
    wxSpinButton* button = spin->spin_btn;
    // The field and the button belong to the frame and live on, so no handler on them may still
    // reach the deleted control.
    delete spin;  // as a layout does when a new sizer replaces the old one
    text->SetValue("3.0");
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_UP;
    text->GetEventHandler()->ProcessEvent(key);
    EXPECT_EQ(text->GetValue(), "3.0");
    wxSpinEvent spun(wxEVT_SPIN, button->GetId());
    // Position 40 stands for 4.0 at a step of 0.1; a handler still at work would write that into
    // the field, just as the key press above would have made it 3.1.
    spun.SetPosition(40);
    button->GetEventHandler()->ProcessEvent(spun);
    EXPECT_EQ(text->GetValue(), "3.0");
    frame->Destroy();
    settle();
}

TEST(SpinCtrlLocale, GermanLocaleKeepsThePoint) {
    if (!wxLocale::IsAvailable(wxLANGUAGE_GERMAN)) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated here (scripts/install-deps.sh makes it)";
    }
    wxLocale german(wxLANGUAGE_GERMAN, wxLOCALE_DONT_LOAD_DEFAULT);
    ASSERT_TRUE(german.IsOk());
    // Makes sure that C formatting really uses the comma now; otherwise the checks below would
    // pass without testing anything.
    ASSERT_EQ(wxString::Format("%.1f", 2.0), "2,0") << "the locale did not take effect";
    auto* frame = new wxFrame(nullptr, wxID_ANY, "locale");
    {
        // The inner block ends the control's life before its frame is destroyed.
        AccessibleSpinCtrl spin(frame, "Dauer:", 2.0, 0.5, 10.0, 0.1);
        EXPECT_EQ(spin.text_ctrl->GetValue(), "2.0");
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_UP;
        spin.text_ctrl->GetEventHandler()->ProcessEvent(key);
        EXPECT_EQ(spin.text_ctrl->GetValue(), "2.1");
        EXPECT_DOUBLE_EQ(spin.GetValue(), 2.1);
        // The comma is no decimal sign for the control even in this locale: 2,5 counts as
        // unreadable and gives the fallback 2.0, not 2.5.
        spin.text_ctrl->ChangeValue("2,5");
        EXPECT_DOUBLE_EQ(spin.GetValue(), 2.0);
    }
    frame->Destroy();
    settle();
}

// ---- text-entry dialog ----

TEST(CustomTextEntryDialogTest, CarriesTheCallersLabelsAndText) {
    // The dialog is never shown modally; its texts and buttons can be checked as soon as it is
    // constructed.
    CustomTextEntryDialog dialog(nullptr, "Name of the deck:", "Rename", "Deck 1", "&Rename", "&Keep");
    EXPECT_EQ(dialog.GetTitle(), "Rename");
    EXPECT_EQ(dialog.GetValue(), "Deck 1");
    EXPECT_EQ(accessible_name(dialog.text_ctrl), "Name of the deck:");
    auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
    auto* cancel = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
    // The cast gives null if the button is missing or of another type, so the test stops here
    // before using either pointer.
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->GetLabel(), "&Rename");
    EXPECT_EQ(cancel->GetLabel(), "&Keep");
    EXPECT_EQ(dialog.GetDefaultItem(), ok);
    EXPECT_LT(ok->GetPosition().x, cancel->GetPosition().x);
    dialog.text_ctrl->SetValue("Morning show");
    EXPECT_EQ(dialog.GetValue(), "Morning show");

    // With the last three arguments left out, the text is empty and the buttons carry the standard
    // labels.
    CustomTextEntryDialog plain(nullptr, "Message", "Caption");
    EXPECT_EQ(plain.GetValue(), "");
    EXPECT_EQ(plain.FindWindow(wxID_OK)->GetLabel(), "&OK");
    EXPECT_EQ(plain.FindWindow(wxID_CANCEL)->GetLabel(), "&Cancel");
}

// ---- list-book ----

class ListbookTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        book = new AccessibleListbook(panel);
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(book, 1, wxEXPAND);
        show(column);
        // Each event is noted as its kind with the old and the new index, such as "changing 0->2",
        // so one comparison covers both the order and the numbers.
        book->Bind(wxEVT_LISTBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent& event) {
            events.push_back("changing " + std::to_string(event.GetOldSelection()) + "->" +
                             std::to_string(event.GetSelection()));
            EXPECT_EQ(event.GetEventObject(), book);
            EXPECT_EQ(event.GetId(), book->GetId());
            if (veto) {
                event.Veto();
            }
            // Skip only passes the event on to further handlers; a veto given above stays in
            // force.
            event.Skip();
        });
        book->Bind(wxEVT_LISTBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
            events.push_back("changed " + std::to_string(event.GetOldSelection()) + "->" +
                             std::to_string(event.GetSelection()));
            // By the time of this event the book must already report the new page.
            EXPECT_EQ(book->GetSelection(), event.GetSelection());
            event.Skip();
        });
        // The events travel up to the book's parents like other command events.
        frame->Bind(wxEVT_LISTBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent&) { ++changed_at_frame; });
    }

    // Creates the page under the book's page area, the parent its pages need, and names it so that
    // shown can tell pages apart.
    wxWindow* page(const char* name) { return new wxPanel(book->GetPageArea(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, name); }

    // Which pages are shown, as their names.
    std::vector<std::string> shown() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
            if (book->GetPage(static_cast<int>(i))->IsShown()) {
                names.push_back(book->GetPage(static_cast<int>(i))->GetName().ToStdString());
            }
        }
        return names;
    }

    // Leaves A selected at index 0, with B and C hidden and no events recorded.
    void add_three() {
        book->AddPage(page("A"), "Alpha");
        book->AddPage(page("B"), "Beta");
        book->AddPage(page("C"), "Gamma");
        events.clear();
    }

    // The user moves the list box's selection to index.
    void choose(int index) {
        // Setting the selection from code sends no event, so the one a user's click would cause is
        // built by hand. The list box has then already moved when the book hears of it, as in real
        // use.
        book->GetListBox()->SetSelection(index);
        wxCommandEvent moved(wxEVT_LISTBOX, book->GetListBox()->GetId());
        moved.SetEventObject(book->GetListBox());
        moved.SetInt(index);
        book->GetListBox()->GetEventHandler()->ProcessEvent(moved);
    }

    using Texts = std::vector<std::string>;
    AccessibleListbook* book = nullptr;
    Texts events;
    bool veto = false;
    int changed_at_frame = 0;
};

// The first page is selected although AddPage was not asked to do so, since a book with pages
// needs a current one.
TEST_F(ListbookTest, FirstPageIsShownAndSelectedWithoutEvents) {
    EXPECT_EQ(book->GetSelection(), -1);
    EXPECT_EQ(book->GetCurrentPage(), nullptr);
    wxWindow* a = page("A");
    ASSERT_TRUE(book->AddPage(a, "Alpha"));
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(book->GetCurrentPage(), a);
    EXPECT_EQ(shown(), Texts{"A"});
    EXPECT_EQ(book->GetListBox()->GetSelection(), 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(accessible_name(book->GetListBox()), "AccessibleListbook categories");
    EXPECT_EQ(book->GetStaticLabel(), "Cate&gories");
}

TEST_F(ListbookTest, InsertBeforeTheSelectedPage) {
    book->AddPage(page("A"), "Alpha");
    book->AddPage(page("B"), "Beta", true);
    EXPECT_EQ(book->GetSelection(), 1);
    // The selection belongs to the page and not to the index: B moves from 1 to 2 when C goes in
    // before it.
    book->InsertPage(0, page("C"), "Gamma");
    EXPECT_EQ(book->GetSelection(), 2);
    EXPECT_EQ(book->GetListBox()->GetSelection(), 2);
    EXPECT_EQ(shown(), Texts{"B"});
    // Indexes outside the range are clamped: -5 inserts at the front and 99 appends, which gives
    // D, C, A, B, E with Epsilon at index 4.
    book->InsertPage(-5, page("D"), "Delta", true);
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(shown(), Texts{"D"});
    EXPECT_EQ(book->GetListBox()->GetString(0), "Delta");
    book->InsertPage(99, page("E"), "Epsilon");
    EXPECT_EQ(book->GetPageText(4), "Epsilon");
    EXPECT_TRUE(events.empty());
}

TEST_F(ListbookTest, RemovingTheSelectedPageSelectsItsNeighbourWithoutEvents) {
    add_three();
    book->ChangeSelection(1);
    wxWindow* removed = book->RemovePage(1);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->GetName(), "B");
    EXPECT_FALSE(removed->IsShown());
    EXPECT_EQ(removed->GetParent(), book->GetPageArea());
    // The index stays at 1, which is now C, the page that followed the removed one.
    EXPECT_EQ(book->GetSelection(), 1);
    EXPECT_EQ(shown(), Texts{"C"});
    EXPECT_EQ(book->GetListBox()->GetSelection(), 1);
    // RemovePage hands the hidden page back but leaves it a child of the page area, so the caller
    // has to destroy it or put it to use.
    removed->Destroy();

    EXPECT_TRUE(book->DeletePage(1));  // the selected last page
    // With no page behind the deleted one, the selection moves back to the page before it.
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(shown(), Texts{"A"});
    EXPECT_EQ(book->RemovePage(3), nullptr);
    EXPECT_FALSE(book->DeletePage(-1));
    EXPECT_TRUE(book->DeletePage(0));
    EXPECT_EQ(book->GetSelection(), -1);
    EXPECT_EQ(book->GetListBox()->GetCount(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(ListbookTest, SelectingSendsEventsAndAVetoKeepsPageAndList) {
    add_three();
    // The return value is the index selected before the call; a veto or an index out of range
    // gives -1.
    EXPECT_EQ(book->SetSelection(2), 0);
    EXPECT_EQ(events, (Texts{"changing 0->2", "changed 0->2"}));
    EXPECT_EQ(changed_at_frame, 1);
    EXPECT_EQ(shown(), Texts{"C"});
    EXPECT_EQ(book->GetListBox()->GetSelection(), 2);

    events.clear();
    EXPECT_EQ(book->SetSelection(2), 2);  // already selected
    EXPECT_TRUE(events.empty());

    veto = true;
    EXPECT_EQ(book->SetSelection(0), -1);
    EXPECT_EQ(events, Texts{"changing 2->0"});
    EXPECT_EQ(shown(), Texts{"C"});
    EXPECT_EQ(book->GetSelection(), 2);
    EXPECT_EQ(book->GetListBox()->GetSelection(), 2);

    events.clear();
    // The list box already stands on 1 when the veto falls, so the book has to set it back to 2 to
    // match the page still shown.
    choose(1);  // the user's move, vetoed
    EXPECT_EQ(events, Texts{"changing 2->1"});
    EXPECT_EQ(book->GetListBox()->GetSelection(), 2);
    EXPECT_EQ(shown(), Texts{"C"});

    veto = false;
    events.clear();
    choose(1);
    EXPECT_EQ(events, (Texts{"changing 2->1", "changed 2->1"}));
    EXPECT_EQ(shown(), Texts{"B"});
    EXPECT_EQ(book->GetListBox()->GetSelection(), 1);

    events.clear();
    // ChangeSelection also answers the old index but sends no events, so it cannot be vetoed.
    EXPECT_EQ(book->ChangeSelection(0), 1);
    EXPECT_EQ(book->SetSelection(7), -1);
    EXPECT_TRUE(events.empty());
}

TEST_F(ListbookTest, AdvanceWrapsAround) {
    add_three();
    // Going back from index 0 leads to the last page, 2, and the step forward from there returns
    // to 0.
    book->AdvanceSelection(false);
    EXPECT_EQ(book->GetSelection(), 2);
    book->AdvanceSelection();
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(events, (Texts{"changing 0->2", "changed 0->2", "changing 2->0", "changed 2->0"}));
}

TEST_F(ListbookTest, TextsImagesLabelsAndWidth) {
    book->AddPage(page("A"), "Alpha", false, 3);
    book->AddPage(page("B"), "Beta");
    // Reading past the two pages gives an empty text or -1, the same -1 as for a page without an
    // image; the setters answer false.
    EXPECT_EQ(book->GetPageText(5), "");
    EXPECT_EQ(book->GetPageImage(5), -1);
    EXPECT_EQ(book->GetPageImage(0), 3);
    EXPECT_EQ(book->GetPageImage(1), -1);
    EXPECT_TRUE(book->SetPageImage(1, 7));
    EXPECT_EQ(book->GetPageImage(1), 7);
    EXPECT_FALSE(book->SetPageImage(2, 7));
    EXPECT_TRUE(book->SetPageText(1, "Bravo"));
    EXPECT_EQ(book->GetListBox()->GetString(1), "Bravo");
    EXPECT_FALSE(book->SetPageText(2, "x"));
    book->SetStaticLabel("&Seiten");
    EXPECT_EQ(book->GetStaticLabel(), "&Seiten");

    book->SetListWidth(250);
    frame->Layout();
    settle();
    // The page area lies to the right of the list, so it cannot begin before the list's 250 pixels
    // end.
    EXPECT_GE(book->GetPageArea()->GetPosition().x, 250);
}

TEST_F(ListbookTest, APageFromAnotherParentMovesIntoThePageArea) {
    auto* stray = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "stray");
    book->AddPage(stray, "Stray");
    // AddPage reparents a page that was created elsewhere; as the first page it is also shown at
    // once.
    EXPECT_EQ(stray->GetParent(), book->GetPageArea());
    EXPECT_TRUE(stray->IsShown());
}

TEST_F(ListbookTest, DeleteAllPagesEmptiesTheBookWithoutEvents) {
    add_three();
    book->SetSelection(1);
    events.clear();
    EXPECT_TRUE(book->DeleteAllPages());
    EXPECT_EQ(book->GetPageCount(), 0u);
    EXPECT_EQ(book->GetSelection(), -1);
    EXPECT_EQ(book->GetListBox()->GetCount(), 0u);
    // The page windows themselves are gone too, not merely taken out of the list.
    EXPECT_TRUE(book->GetPageArea()->GetChildren().empty());
    EXPECT_TRUE(events.empty());
    // On an empty book there is nothing to advance to, so the call has no effect; the book still
    // accepts new pages afterwards.
    book->AdvanceSelection();
    EXPECT_TRUE(events.empty());
    book->AddPage(page("N"), "New");
    EXPECT_EQ(book->GetSelection(), 0);
}

}  // namespace
}  // namespace k83wxcontrols
