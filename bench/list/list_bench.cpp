// Deck-list costs of UniversalListCtrl on a real window: a rebuild of 128 rows x 5 columns
// (clear and append inside batch_update, as the main window does after each command), the same
// with the repaint, and one cell update. Prints "name: value unit" lines.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "k83wxcontrols/universal_list_ctrl.h"
#include "window_bench.h"

using namespace k83wxcontrols;
using Clock = std::chrono::steady_clock;

using namespace zentavo::bench;

namespace {

constexpr int kRows = 128;
constexpr int kRounds = 30;

// The factor picks the unit: 1e3 gives milliseconds and 1e6 microseconds, so 0.002 s becomes 2 ms
// or 2000 us.
double since(Clock::time_point start, double unit_per_second) {
    return std::chrono::duration<double>(Clock::now() - start).count() * unit_per_second;
}

// Clears and refills the list in one batch. The round shifts the check marks: round 0 checks rows
// 0, 3, 6 and so on, round 1 checks rows 2, 5, 8. Successive round numbers therefore give
// different contents.
void rebuild(UniversalListCtrl& list, int round) {
    list.batch_update([round](UniversalListCtrl& same) {
        same.DeleteAllItems();
        for (int row = 0; row < kRows; ++row)
            same.AppendRow({(row + round) % 3 == 0, wxString::FromUTF8("\u25B6"), wxString::Format("Deck %d", row + 1),
                            wxString::Format("track-%03d.wav", row), "Main device"},
                           row);
    });
}

// Runs the whole measurement for one backend in a frame shared by both calls. The frame must
// already have a sizer, because the new control is placed in it.
void measure(wxFrame* frame, ListBackend backend, const char* label) {
    auto* list = new UniversalListCtrl(frame, backend, wxSize(760, 560), wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN, true);
    list->InsertColumn(0, "Play", 80, true);
    list->InsertColumn(1, "Status", 80);
    list->InsertColumn(2, "Deck");
    list->InsertColumn(3, "File");
    list->InsertColumn(4, "Output");
    int check_events = 0;
    // Counts the check events that arrive during the run. The handler holds a reference to a local
    // variable, so the list must not outlive this call; it is deleted at the end.
    list->Bind(UniversalListCtrl::EVT_ITEM_CHECKED, [&](UniversalListEvent&) { ++check_events; });
    // Destroys the control left by the previous call before the new one takes its place. On the
    // first call the sizer is still empty.
    frame->GetSizer()->Clear(true);
    frame->GetSizer()->Add(list->GetControl(), 1, wxEXPAND);
    frame->Layout();
    settle();

    Figures rebuild_only, rebuild_painted, cell;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        rebuild(*list, round);
        rebuild_only.add(since(start, 1e3));
        // Outside the timing, unlike the settle() in the painted case below.
        settle();

        start = Clock::now();
        // Uses the next round number so that the check marks differ from those just built.
        rebuild(*list, round + 1);
        // Refresh() only marks the control as needing a repaint; Update() paints it at once, so
        // that the drawing falls inside the timing.
        list->control->Refresh();
        list->control->Update();
        settle();
        rebuild_painted.add(since(start, 1e3));

        for (int i = 0; i < 16; ++i) {
            start = Clock::now();
            // Moves on 16 rows per round: round 0 writes rows 0 to 15, round 7 rows 112 to 127,
            // and round 8 starts at row 0 again. After the rebuild every status cell holds the
            // first symbol, so only odd values of i change the text.
            list->SetItemText((round * 16 + i) % kRows, 1, i % 2 ? wxString::FromUTF8("\u23F8") : wxString::FromUTF8("\u25B6"));
            cell.add(since(start, 1e6));
        }
        settle();
    }
    std::printf("list_rebuild_%dx5_%s_best: %.2f ms\n", kRows, label, rebuild_only.best);
    std::printf("list_rebuild_%dx5_%s_mean: %.2f ms\n", kRows, label, rebuild_only.mean());
    std::printf("list_rebuild_painted_%dx5_%s_mean: %.2f ms\n", kRows, label, rebuild_painted.mean());
    std::printf("list_update_cell_%s_best: %.1f us\n", label, cell.best);
    std::printf("list_update_cell_%s_mean: %.1f us\n", label, cell.mean());
    // Each round rebuilds twice, so the events are divided by 60 rebuilds.
    std::printf("list_check_events_per_rebuild_%s: %.1f\n", label, double(check_events) / (2 * kRounds));
    std::fflush(stdout);
    delete list;  // the inner control stays with the frame until the next Clear
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) return run_in_window_session(argc, argv, ZENTAVO_SOURCE_DIR, "list_bench");
    wxApp::SetInstance(new wxApp());
    // CallOnInit() is reached only if the toolkit started.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "list_bench: the toolkit could not start\n");
        return 1;
    }
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "List benchmark", wxDefaultPosition, wxSize(800, 600));
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame->Show();
        settle();
        measure(frame, ListBackend::data_view, "dataview");
        measure(frame, ListBackend::report_list, "report");
        // Deletion waits for idle time, so settle() must run before the toolkit is shut down.
        frame->Destroy();
        settle();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
