// One transport refresh of the main window (the 250 ms timer's work: position, time texts and
// level meter of the selected deck) with 128 decks playing a looped tone on the null output
// device. Prints the time per refresh and the heap allocations it makes.
//   transport_tick_bench [REFRESHES]
#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/mixer/deck.h"
#include "audio/mixer/mixer.h"
#include "gui/core/decode_tasks.h"
#include "gui/frame_transport.h"
#include "gui/main_frame.h"

namespace fs = std::filesystem;

namespace {
// Heap allocations made by this (the GUI) thread.
thread_local long g_allocations = 0;

// Counts one allocation for the calling thread, then takes the memory from malloc. A size of zero
// asks for one byte, because malloc(0) may return null and that would be taken here for running
// out of memory. Direct calls to malloc, such as those of C libraries, do not pass through here
// and are not counted.
void* allocate(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void release(void* p) noexcept { std::free(p); }
}  // namespace

// Replacing the global operators makes all ordinary new expressions in the program pass through
// the counter. The deletes must be replaced with them, so that memory from malloc goes back
// through free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr int DECKS = 128;

// Stands in for the main loop, which this program never runs: it handles events and idle work
// until the duration has passed. The test comes last, so even a zero duration gets one full pass.
// The short sleep keeps the wait from taking a whole core.
void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        while (wxTheApp->Pending()) wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

// Sets up a private HOME with its settings, loads and plays the decks, then times the refreshes.
// Returns 0 only when all 128 decks were playing. The settings file and HOME have to be in place
// before the main frame is built.
int run(int refreshes) {
    const fs::path home = fs::temp_directory_path() / ("zentavo-tick-bench-" + std::to_string(::getpid()));
    fs::create_directories(home / ".config/zentavo-audio-player");
    ::setenv("HOME", home.c_str(), 1);
    std::ofstream(home / ".config/zentavo-audio-player/config.ini")
        << "[Audio]\noutput_device = null\n\n[General]\ndeck_count = " << DECKS << "\n";
    const fs::path tone = home / "tone.wav";
    // The tone lasts 2 s, but a default run needs longer: 500 ms of warm-up plus 4000 / 50 = 80
    // pauses of 20 ms make 2.1 s before any refresh is counted. Looping keeps the decks playing to
    // the end.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 '" +
                             tone.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fputs("transport_tick_bench: ffmpeg could not make the tone\n", stderr);
        return 1;
    }

    int status = 0;
    {
        auto* frame = new zentavo::gui::MainFrame();
        if (!frame->start_error().empty()) {
            std::fprintf(stderr, "transport_tick_bench: %s\n", frame->start_error().c_str());
            frame->Destroy();
            return 1;
        }
        frame->Show();
        pump(std::chrono::milliseconds(300));
        frame->position_timer().Stop();  // the refreshes below are the only ones
        auto& mixer = frame->mixer();
        // Starts every decode before waiting for one, so that the decodes can overlap. The second
        // loop then waits for each deck's current source generation before it starts playback.
        for (int i = 0; i < DECKS; ++i) {
            auto deck = mixer.get_deck(i);
            deck->load_file(tone.string());
            frame->decode_tasks().start(deck);
        }
        for (int i = 0; i < DECKS; ++i) {
            auto deck = mixer.get_deck(i);
            frame->decode_tasks().wait_for(deck->deck_id(), deck->source_generation());
            deck->set_loop(true);
            deck->play();
        }
        frame->deck_views().update_deck_panel(-1);
        frame->deck_selection().select_deck_at(DECKS / 2);
        // Gives playback half a second to get going before the playing decks are counted.
        pump(std::chrono::milliseconds(500));
        int playing = 0;
        for (int i = 0; i < DECKS; ++i) playing += mixer.get_deck(i)->is_playing() ? 1 : 0;

        std::vector<double> micros;
        // Reserved in advance so the vector does not grow during the run. The push_back below also
        // comes after the counter is read, so it could not add to the figure.
        micros.reserve(static_cast<std::size_t>(refreshes));
        long allocations = 0;
        for (int i = 0; i < refreshes; ++i) {
            // The counter belongs to this thread, so the difference leaves out whatever other
            // threads allocate during the refresh.
            const long before = g_allocations;
            const auto start = std::chrono::steady_clock::now();
            frame->transport()._refresh_transport();
            const auto end = std::chrono::steady_clock::now();
            allocations += g_allocations - before;
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            // Let the toolkit paint what changed, and the decks play on, between refreshes.
            if (i % 50 == 49) pump(std::chrono::milliseconds(20));
        }
        std::sort(micros.begin(), micros.end());
        double total = 0.0;
        for (double m : micros) total += m;
        std::printf("transport_tick_playing_decks: %d decks\n", playing);
        // The samples are sorted by now. With 4000 of them the median is index 2000, the upper of
        // the two middle ones, and the 99th percentile is index 3960.
        std::printf("transport_tick_median_128_decks: %.2f us\n", micros[micros.size() / 2]);
        std::printf("transport_tick_mean_128_decks: %.2f us\n", total / static_cast<double>(micros.size()));
        std::printf("transport_tick_p99_128_decks: %.2f us\n", micros[micros.size() * 99 / 100]);
        std::printf("transport_tick_allocations_per_refresh: %.2f\n",
                    static_cast<double>(allocations) / static_cast<double>(refreshes));
        // The figures are printed either way; a deck that was not playing shows up in the exit
        // status.
        if (playing != DECKS) status = 1;
        // Destroy() puts off the deletion of a top-level window until idle time, so events must be
        // pumped once more before the home directory is removed.
        frame->Destroy();
        pump(std::chrono::milliseconds(200));
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // At least 100 refreshes, which also keeps the divisions and indexes above valid; text that is
    // not a number counts as 0 and becomes 100.
    const int refreshes = argc > 1 ? std::max(100, std::atoi(argv[1])) : 4000;
    if (!std::getenv("DISPLAY")) {
        // A private window session of its own (virtual display, speech server, clean-up).
        const std::string session = std::string(ZENTAVO_SOURCE_DIR) + "/scripts/gui-session.sh";
        const std::string count = std::to_string(refreshes);
        // On success this replaces the process and does not return, so the lines after it run only
        // when bash could not be started. The count passed on is the one already limited above.
        execl("/bin/bash", "bash", session.c_str(), argv[0], count.c_str(), static_cast<char*>(nullptr));
        std::perror("transport_tick_bench: gui-session.sh");
        return 1;
    }
    wxApp::SetInstance(new wxApp());
    // The toolkit gets only the program name, since wxApp::OnInit parses the command line and
    // would stumble over the refresh count.
    char* toolkit_argv[] = {argv[0], nullptr};
    int toolkit_argc = 1;
    if (!wxEntryStart(toolkit_argc, toolkit_argv)) {
        std::fputs("transport_tick_bench: the toolkit could not start\n", stderr);
        return 1;
    }
    int status = 1;
    if (wxTheApp->CallOnInit()) {
        // The loop is made active but never run; pump() dispatches the events through it.
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        status = run(refreshes);
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    return status;
}
