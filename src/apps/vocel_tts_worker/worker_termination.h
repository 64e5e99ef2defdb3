// Silencing on the termination signal: SIGTERM is blocked in every thread and taken by one signal
// thread, which stops the backend that is announcing and ends a running spd-say child, then ends
// the process by the signal itself (so the parent still sees -15).
// Threads: install() is called by main before any other thread starts; the rest from any thread.
#pragma once

#include <mutex>

#include "utils/child_process.h"
#include "vocel/core.h"

namespace zentavo::worker {

class WorkerTermination {
public:
    static WorkerTermination& instance();

    /// Blocks SIGTERM in this (the main) thread, so that every later thread inherits the block,
    /// and starts the signal thread.
    void install();

    /// Held around every call into the announcing backend and while a child is registered.
    std::timed_mutex& mutex() { return mutex_; }

    /// Register what the signal thread must silence (call with mutex() held); null clears.
    void set_backend(vocel::Backend* backend, bool can_stop) {
        backend_ = backend;
        backend_can_stop_ = can_stop;
    }
    void set_child(utils::ChildProcess* child) { child_ = child; }

private:
    WorkerTermination() = default;
    [[noreturn]] void on_terminate();

    std::timed_mutex mutex_;
    vocel::Backend* backend_ = nullptr;
    bool backend_can_stop_ = false;
    utils::ChildProcess* child_ = nullptr;
};

}  // namespace zentavo::worker
