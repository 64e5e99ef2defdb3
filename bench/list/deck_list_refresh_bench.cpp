// The main window's deck-list refresh at 128 decks: one refresh after every row changed, after one
// cell changed, and with nothing changed (the refresh writes only cells whose text changed).
// The real main window on the null output device, in a private HOME. Prints "name: value unit".
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/main_frame.h"
#include "gui/panels/deck_list_panel.h"
#include "window_bench.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using namespace zentavo::bench;

namespace {

constexpr int kDecks = 128;
constexpr int kRounds = 40;

// Times the refresh call alone, in milliseconds. Painting that the toolkit puts off until later
// falls into the caller's settle() and is not part of the figure.
double time_refresh(zentavo::gui::DeckListPanel& panel) {
    const auto start = Clock::now();
    panel._update_deck_listbox();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds the main frame and measures three kinds of refresh in each round, always in the same
// order. Each kind relies on the refresh before it having brought the list up to date.
void run() {
    auto* frame = new zentavo::gui::MainFrame();
    if (!frame->start_error().empty()) {
        std::fprintf(stderr, "deck_list_refresh_bench: %s\n", frame->start_error().c_str());
        frame->Destroy();
        return;
    }
    frame->Show();
    settle();
    auto& panel = *frame->deck_list_panel();
    auto& mixer = frame->mixer();
    // The loops use the size of this snapshot, so the deck count printed below is the real one,
    // while the names of the figures carry kDecks.
    const auto decks = mixer.deck_snapshot();
    Figures full, one_cell, unchanged;
    for (int round = 0; round < kRounds; ++round) {
        // The round number is part of each name, so every row has a new text each time: deck 1
        // goes from "Deck 1 take 0" to "Deck 1 take 1".
        for (int i = 0; i < static_cast<int>(decks.size()); ++i)
            decks[static_cast<std::size_t>(i)]->set_name("Deck " + std::to_string(i + 1) + " take " + std::to_string(round));
        full.add(time_refresh(panel));
        // Clears pending events and idle work between timings, so that one refresh does not leave
        // its work to the next.
        settle();
        // Picks a different deck each round: 40 rounds over 128 decks rename decks 0 to 39. The
        // full rename at the start of the next round overwrites this name.
        decks[static_cast<std::size_t>(round % decks.size())]->set_name("Renamed " + std::to_string(round));
        one_cell.add(time_refresh(panel));
        settle();
        // No name was set since the last refresh, so this is the cost of finding that nothing has
        // to be written.
        unchanged.add(time_refresh(panel));
        settle();
    }
    std::printf("deck_count: %d decks\n", static_cast<int>(decks.size()));
    std::printf("deck_list_refresh_%d_all_rows_changed_mean: %.2f ms\n", kDecks, full.mean());
    std::printf("deck_list_refresh_%d_all_rows_changed_best: %.2f ms\n", kDecks, full.best);
    std::printf("deck_list_refresh_%d_one_cell_changed_mean: %.3f ms\n", kDecks, one_cell.mean());
    std::printf("deck_list_refresh_%d_one_cell_changed_best: %.3f ms\n", kDecks, one_cell.best);
    std::printf("deck_list_refresh_%d_unchanged_mean: %.3f ms\n", kDecks, unchanged.mean());
    std::fflush(stdout);
    // The deletion waits for idle time, which the settle() below provides.
    frame->Destroy();
    settle();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes back only if the session script could not be run, and then with status 1.
    if (!std::getenv("DISPLAY")) return run_in_window_session(argc, argv, ZENTAVO_SOURCE_DIR, "deck_list_refresh_bench");
    // A private HOME: settings on the null device with 128 decks and no speech.
    char pattern[] = "/tmp/zentavo-decklist-bench-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so the pattern must be a writable
    // array and not a string literal.
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const fs::path home(made);
    fs::create_directories(home / ".config/zentavo-audio-player");
    std::ofstream(home / ".config/zentavo-audio-player/config.ini")
        << "[Audio]\noutput_device = null\n\n[General]\ndeck_count = " << kDecks << "\n\n[TTS]\ntts_enabled = False\n";
    // Set before the toolkit starts and the main frame is built, so both see the private directory
    // as HOME.
    setenv("HOME", home.c_str(), 1);

    wxApp::SetInstance(new wxApp());
    int status = 1;
    // The loop object below is only activated, not run; it serves the Pending() and Dispatch()
    // calls in settle().
    if (wxEntryStart(argc, argv) && wxTheApp->CallOnInit()) {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        run();
        wxTheApp->OnExit();
        status = 0;
    } else {
        std::fprintf(stderr, "deck_list_refresh_bench: the toolkit could not start\n");
    }
    wxEntryCleanup();
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
