// A control-side thread of the mixer (the automation thread, the routing's controller and render
// threads) with its own stop signal and an end flag, so that whoever stops it waits at most 1 s.
// A thread that outlives the wait is kept by its owner and joined at the final stop; its body
// touches only state the owner keeps alive until then.
// Threads: launch, stop, running and join from control threads; the body on the thread itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zentavo::rt {
class WakeSignal;
}

namespace zentavo::audio {

class ControlThread {
public:
    using Body = std::function<void(std::stop_token stop)>;

    /// The threads of an owner that outlived their stop, kept until its final stop joins them.
    class Lingering {
    public:
        /// Stops a thread (see stop); one that outlives the wait is kept. False when it was kept.
        bool stop(std::shared_ptr<ControlThread> thread, bool final_stop, rt::WakeSignal* wake = nullptr);
        /// Joins every kept thread.
        void join_all();

    private:
        std::mutex mutex_;
        std::vector<std::shared_ptr<ControlThread>> threads_;
    };

    /// Starts `body` on a new thread; it ends when the body returns.
    static std::shared_ptr<ControlThread> launch(Body body);

    ControlThread() = default;
    ~ControlThread();  ///< joins a thread that has ended but was not joined
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    /// Asks the body to stop (and wakes it through `wake` when given), then waits at most 1 s, or
    /// until it ends for the final stop, and joins it. False when it outlived the wait.
    bool stop(bool final_stop, rt::WakeSignal* wake = nullptr);
    /// True until the body has returned.
    bool running() const;
    /// Joins the thread (waiting for the body without limit).
    void join();

private:
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace zentavo::audio
