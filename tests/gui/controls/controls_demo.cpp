// A window with the accessible spin control, the list-book and the text-entry dialog, driven
// from outside over AT-SPI by controls_demo_test.py. Not shipped.
// It writes what its handlers see to standard output, one line each:
//   "ready", "value <field text> <GetValue>", "changing <old>-><new>[ vetoed]",
//   "changed <old>-><new>", "dialog ok <text>", "dialog cancel".
// --language de runs it under a German locale, as the windowed program does for German.
#include "k83wxcontrols/accessible_listbook.h"
#include "k83wxcontrols/accessible_spin_ctrl.h"
#include "k83wxcontrols/custom_text_entry_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using k83wxcontrols::AccessibleListbook;
using k83wxcontrols::AccessibleSpinCtrl;
using k83wxcontrols::CustomTextEntryDialog;

// Writes the line as UTF-8 and flushes it at once. Standard output is normally block-buffered on a
// pipe, so without the flush a program waiting for the line would not see it in time.
void say(const wxString& line) {
    std::printf("%s\n", static_cast<const char*>(line.utf8_str()));
    std::fflush(stdout);
}

// The controls belong to their parent windows, which destroy them, so spin_ and result_ are plain
// pointers that own nothing.
class DemoFrame : public wxFrame {
public:
    DemoFrame() : wxFrame(nullptr, wxID_ANY, "Controls demo", wxDefaultPosition, wxSize(700, 520)) {
        auto* panel = new wxPanel(this);
        auto* column = new wxBoxSizer(wxVERTICAL);

        spin_ = new AccessibleSpinCtrl(panel, "Crossfade Duration (seconds):", 2.0, 0.5, 10.0, 0.1);
        // Reports the raw field text beside the numeric value, so both can be checked against each
        // other. Skip lets further handlers see the event as well.
        spin_->Bind(wxEVT_SPINCTRLDOUBLE, [this](wxCommandEvent& event) {
            event.Skip();
            // Locale-free on purpose: the line must read the same in every language.
            say("value " + spin_->text_ctrl->GetValue() + " " + wxString::FromCDouble(spin_->GetValue(), 1));
        });
        column->Add(spin_, 0, wxEXPAND);
        column->Add(new wxButton(panel, wxID_ANY, "&Apply"), 0, wxALL, 5);

        auto* book = new AccessibleListbook(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Options");
        for (const char* name : {"General", "Audio", "Locked"}) {
            // Pages are created as children of GetPageArea(), not of the book itself.
            auto* page = new wxPanel(book->GetPageArea());
            auto* page_column = new wxBoxSizer(wxVERTICAL);
            page_column->Add(new wxButton(page, wxID_ANY, wxString(name) + " settings"), 0, wxALL, 5);
            page->SetSizer(page_column);
            book->AddPage(page, name);
        }
        // Bound after the pages are added, so changes sent while filling the book print nothing.
        // book is captured by value because the local pointer is gone when the handler runs. A
        // move from the first page to "Locked" prints "changing 0->2 vetoed".
        book->Bind(wxEVT_LISTBOOK_PAGE_CHANGING, [book](wxBookCtrlEvent& event) {
            const bool locked = book->GetPageText(event.GetSelection()) == "Locked";
            say(wxString::Format("changing %d->%d%s", event.GetOldSelection(), event.GetSelection(),
                                 locked ? " vetoed" : ""));
            if (locked) {
                event.Veto();
            }
        });
        book->Bind(wxEVT_LISTBOOK_PAGE_CHANGED, [](wxBookCtrlEvent& event) {
            say(wxString::Format("changed %d->%d", event.GetOldSelection(), event.GetSelection()));
        });
        column->Add(book, 1, wxEXPAND | wxALL, 5);

        auto* rename = new wxButton(panel, wxID_ANY, "&Rename deck");
        rename->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { rename_deck(); });
        column->Add(rename, 0, wxALL, 5);
        result_ = new wxStaticText(panel, wxID_ANY, "Result: none");
        column->Add(result_, 0, wxALL, 5);

        panel->SetSizer(column);
        Layout();
    }

private:
    void rename_deck() {
        // The dialog lives on the stack and outlasts ShowModal, so its value can still be read
        // after it has closed.
        CustomTextEntryDialog dialog(this, "New name of the deck:", "Rename deck", "Deck 1", "&Rename", "&Keep");
        if (dialog.ShowModal() == wxID_OK) {
            say("dialog ok " + dialog.GetValue());
            result_->SetLabel("Result: " + dialog.GetValue());
        } else {
            say("dialog cancel");
            result_->SetLabel("Result: cancelled");
        }
    }

    AccessibleSpinCtrl* spin_ = nullptr;
    wxStaticText* result_ = nullptr;
};

class DemoApp : public wxApp {
public:
    bool OnInit() override {
        for (int i = 1; i < argc; ++i) {
            // The i + 1 < argc test comes before argv[i + 1] is read, so a trailing --language is
            // ignored. Values other than "de" are ignored too.
            if (argv[i] == "--language" && i + 1 < argc && argv[i + 1] == "de") {
                // Held as a member because a wxLocale puts the previous locale back when it is
                // destroyed; a local one would end before the window is used.
                locale_ = std::make_unique<wxLocale>();
                // Returning false from OnInit ends the program before a window opens.
                if (!locale_->Init(wxLANGUAGE_GERMAN, wxLOCALE_DONT_LOAD_DEFAULT)) {
                    std::fprintf(stderr, "controls_demo: the German locale is not available\n");
                    return false;
                }
                // Shows which decimal sign is in force: a comma, as in "locale 2,0", once German
                // is active.
                say("locale " + wxString::Format("%.1f", 2.0));
            }
        }
        // Created after the locale is set, so the controls are built under it. A top-level window
        // destroys itself when closed, hence no delete.
        auto* frame = new DemoFrame();
        frame->Show();
        say("ready");
        return true;
    }

private:
    std::unique_ptr<wxLocale> locale_;
};

}  // namespace

wxIMPLEMENT_APP(DemoApp);
