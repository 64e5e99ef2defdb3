// Silencing on the termination signal: SIGTERM is blocked in every thread and taken by one signal
// thread, which stops the backend that is announcing and ends a running spd-say child, then ends
// the process by the signal itself (so the parent still sees -15). Nothing on that path can hold
// the process up: the lock is waited for at most TERMINATION_LOCK_WAIT and never held across a
// call into the speech library, and the backend's stop runs on a thread of its own that is given
// at most TERMINATION_STOP_WAIT.
// Threads: install() is called by main before any other thread starts; the rest from any thread.
#pragma once

#include <chrono>
#include <mutex>

#include "utils/child_process.h"
#include "vocel/core.h"

namespace zentavo::worker {

/// How long the signal thread waits for a call into the backend that holds the lock.
inline constexpr std::chrono::milliseconds TERMINATION_LOCK_WAIT{200};
/// How long the signal thread gives the backend's stop before the process ends regardless.
inline constexpr std::chrono::milliseconds TERMINATION_STOP_WAIT{300};

class WorkerTermination {
public:
    static WorkerTermination& instance();

    /// Blocks SIGTERM in this (the main) thread, so that every later thread inherits the block,
    /// and starts the signal thread.
    void install();

    /// Takes the lock held around every call into the announcing backend and while a child is
    /// registered. Once termination has begun it never returns: nothing may start speaking, and
    /// the registered backend must stay alive, until the process ends.
    std::unique_lock<std::timed_mutex> hold();

    /// Register what the signal thread must silence (call with hold() held); null clears.
    void set_backend(vocel::Backend* backend, bool can_stop) {
        backend_ = backend;
        backend_can_stop_ = can_stop;
    }
    void set_child(utils::ChildProcess* child) { child_ = child; }

private:
    WorkerTermination() = default;
    [[noreturn]] void on_terminate();

    std::timed_mutex mutex_;
    bool terminating_ = false;  // guarded by mutex_
    vocel::Backend* backend_ = nullptr;
    bool backend_can_stop_ = false;
    utils::ChildProcess* child_ = nullptr;
};

}  // namespace zentavo::worker
