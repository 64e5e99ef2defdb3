// A small window around UniversalListCtrl for the out-of-process accessibility tests: the deck
// list's five columns, a status bar that reports each check change, and a slider with a value
// label beside it. Not shipped.
//   list_demo [--report]     the report list in place of the data view
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <memory>

#include "k83wxcontrols/accessibility.h"
#include "k83wxcontrols/universal_list_ctrl.h"

using namespace k83wxcontrols;

namespace {

// The constructor builds the whole window; after that two handlers run. A check change reaches
// on_checked, which writes status field 0, and a slider move rewrites the value label and one list
// cell. Both handlers use list_, so it has to stay alive while the controls can send events.
class DemoFrame : public wxFrame {
public:
    explicit DemoFrame(ListBackend backend) : wxFrame(nullptr, wxID_ANY, "List demo", wxDefaultPosition, wxSize(800, 500)) {
        auto* panel = new wxPanel(this);
        auto* column = new wxBoxSizer(wxVERTICAL);

        list_ = std::make_unique<UniversalListCtrl>(panel, backend, wxDefaultSize,
                                                    wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN, true);
        // Indexes 0 to 4 match the five values of each AppendRow below, with the check state in
        // column 0. The slider handler writes to column 4, so moving Output means changing that
        // index too.
        list_->InsertColumn(0, "Play", 80, true);
        list_->InsertColumn(1, "Status", 80);
        list_->InsertColumn(2, "Deck");
        list_->InsertColumn(3, "File");
        list_->InsertColumn(4, "Output");
        // FromUTF8 decodes the bytes as UTF-8 whatever the locale; a plain narrow literal would be
        // converted by the current locale and could lose the symbol.
        const wxString playing = wxString::FromUTF8("\u25B6");
        const wxString stopped = wxString::FromUTF8("\u23F9");
        list_->AppendRow({true, playing, "Deck 1", "intro.wav", "Main device"}, 1);
        list_->AppendRow({false, stopped, "Deck 2", wxString::FromUTF8("caf\u00e9.mp3"), "Main device"}, 2);
        list_->AppendRow({true, playing, "Deck 3", "news.flac", "Main device"}, 3);
        list_->AppendRow({false, "", "Deck 4", "", "Main device"}, 4);
        list_->control->SetName("Deck Selection");
        list_->control->SetLabel("Deck Selection");
        set_accessible_name(list_->control, "Deck Selection");
        list_->Bind(UniversalListCtrl::EVT_ITEM_CHECKED, [this](UniversalListEvent& event) { on_checked(event); });
        column->Add(list_->GetControl(), 1, wxEXPAND | wxALL, 5);

        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* volume = new wxSlider(panel, wxID_ANY, 75, 0, 100);
        set_accessible_name(volume, "Volume");
        auto* volume_value = new wxStaticText(panel, wxID_ANY, "75%");
        detach_label(volume_value);
        // This field comes straight after the detached value label, while name_text follows an
        // ordinary label, so the window holds both cases side by side.
        auto* after_value = new wxTextCtrl(panel, wxID_ANY, "after value");
        auto* name_label = new wxStaticText(panel, wxID_ANY, "Name");
        auto* name_text = new wxTextCtrl(panel, wxID_ANY, "labelled");
        // The value label and the first row's Output cell follow the slider.
        volume->Bind(wxEVT_SLIDER, [this, volume, volume_value](wxCommandEvent&) {
            volume_value->SetLabel(wxString::Format("%d%%", volume->GetValue()));
            // At slider position 40 the label reads "40%" and the cell of row 0 reads "Volume
            // 40%".
            list_->SetItemText(0, 4, wxString::Format("Volume %d%%", volume->GetValue()));
        });
        row->Add(volume, 1, wxALL, 5);
        row->Add(volume_value, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        row->Add(after_value, 0, wxALL, 5);
        row->Add(name_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        row->Add(name_text, 0, wxALL, 5);
        column->Add(row, 0, wxEXPAND);
        panel->SetSizer(column);

        auto* status_bar = new AccessibleStatusBar(this);
        // Two fields are needed before text can go into field 1, and the frame needs its bar
        // before SetStatusText.
        status_bar->SetFieldsCount(2);
        SetStatusBar(status_bar);
        SetStatusText("Ready");
        SetStatusText(list_->use_dataview ? "data view" : "report list", 1);
    }

private:
    void on_checked(UniversalListEvent& event) {
        // The row counts from 0, so checking row 1 reports "Deck 2 playing". The text goes to
        // field 0 and leaves the backend name in field 1.
        const long row = event.GetIndex();
        SetStatusText(wxString::Format("Deck %ld %s", row + 1, event.IsChecked() ? "playing" : "stopped"));
    }

    std::unique_ptr<UniversalListCtrl> list_;
};

class DemoApp : public wxApp {
public:
    // wxApp::OnInit is not called, so wxWidgets' own command-line parser never sees --report and
    // cannot reject it as unknown.
    bool OnInit() override {
        ListBackend backend = ListBackend::data_view;
        for (int i = 1; i < argc; ++i)
            if (argv[i] == "--report") backend = ListBackend::report_list;
        auto* frame = new DemoFrame(backend);
        frame->Show();
        std::printf("list_demo: shown\n");
        // Stdout is usually block-buffered on a pipe; without the flush a waiting parent process
        // would not see the line.
        std::fflush(stdout);
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(DemoApp);
