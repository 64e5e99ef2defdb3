// What the window benchmarks share: the best and mean of repeated timings, letting the toolkit
// handle what is pending, and running inside a private window session when there is no display.
// Threads: the GUI thread.
#pragma once

#include <wx/app.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zentavo::bench {

/// Best and mean of timings added one by one (in the caller's unit).
struct Figures {
    double best = 1e30;
    double total = 0;
    int count = 0;
    void add(double value) {
        best = std::min(best, value);
        total += value;
        ++count;
    }
    double mean() const { return count ? total / count : 0; }
};

/// Handles every pending event, then the idle work.
inline void settle() {
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

/// Without a display, runs the program again inside scripts/gui-session.sh (below source_dir)
/// and answers only if that fails, with status 1. With a display, answers 0 at once.
inline int run_in_window_session(int argc, char** argv, const char* source_dir, const char* name) {
    if (std::getenv("DISPLAY")) return 0;
    std::string script = std::string(source_dir) + "/scripts/gui-session.sh";
    std::vector<char*> args{script.data()};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    std::fprintf(stderr, "%s: scripts/gui-session.sh: ", name);
    std::perror(nullptr);
    return 1;
}

}  // namespace zentavo::bench
