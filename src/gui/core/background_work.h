// Work the window hands off so the GUI thread never waits: jobs on the services (an output
// device switch) and child programs whose end is awaited elsewhere (the desktop opener, the
// power-off command). Each runs on a thread of its own; a small limit bounds how many run.
// stop() waits for every job (they use the services, which must outlive them) and for launched
// programs at most a grace period; a launch that outlives it only holds shared state and its
// own callback, which must not reach a destroyed object (post through the dispatcher).
// Threads: run(), launch() and stop() from the GUI thread; callbacks on the worker threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentavo::gui {

/// How a launched program ended.
struct LaunchResult {
    bool started = false;  ///< false when it could not be started at all (error says why)
    int exit_status = -1;  ///< exit code, or minus the signal number
    std::string error;
    bool succeeded() const { return started && exit_status == 0; }
};

class BackgroundWork {
public:
    /// At most this many jobs and launches at once; more are refused.
    static constexpr int MAX_RUNNING = 8;

    BackgroundWork() : state_(std::make_shared<State>()) {}
    ~BackgroundWork();  ///< stop()
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    /// Runs the job on a thread of its own; false once stopped or when too much runs.
    bool run(std::function<void()> job);
    /// The same for a job that uses no service and touches only process-wide state that
    /// outlives every object of the program (the FFmpeg probe): stop() does not wait for it.
    bool run_unowned(std::function<void()> job);
    /// Starts the program (argv[0] looked up on PATH, no shell, standard streams on /dev/null)
    /// and waits for its end on a thread of its own, then calls on_end there. False (and no
    /// call) once stopped or when too much runs.
    bool launch(std::vector<std::string> argv, std::function<void(const LaunchResult&)> on_end);
    /// Refuses new work, waits for every job and up to `grace` for launched programs.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int jobs = 0;
        int launches = 0;
        int unowned = 0;
        bool stopped = false;
    };
    enum class Kind { job, launch, unowned };
    bool reserve(Kind kind);

    std::shared_ptr<State> state_;
};

}  // namespace zentavo::gui
