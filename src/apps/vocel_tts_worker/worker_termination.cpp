#include "worker_termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <thread>

namespace zentavo::worker {

namespace {

[[noreturn]] void park_forever() {
    for (;;) pause();
}

/// Ends the process by SIGTERM's default action.
[[noreturn]] void die_by_sigterm() {
    signal(SIGTERM, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTERM);
    park_forever();
}

/// Calls the backend's stop on a thread of its own and waits for it at most `limit`; a stop that
/// hangs is left behind (the process is about to end).
void stop_within(vocel::Backend* backend, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto state = std::make_shared<Done>();
    try {
        std::thread([backend, state] {
            try {
                backend->stop();
            } catch (...) {
            }
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    } catch (...) {
        return;  // no thread: end without silencing
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, limit, [&] { return state->done; });
}

}  // namespace

WorkerTermination& WorkerTermination::instance() {
    static WorkerTermination* termination = new WorkerTermination();  // used until the process ends
    return *termination;
}

void WorkerTermination::install() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([this, set] {
        int received = 0;
        while (sigwait(&set, &received) != 0 || received != SIGTERM) {
        }
        on_terminate();
    }).detach();
}

std::unique_lock<std::timed_mutex> WorkerTermination::hold() {
    std::unique_lock lock(mutex_);
    if (terminating_) {
        lock.unlock();
        park_forever();
    }
    return lock;
}

void WorkerTermination::on_terminate() {
    vocel::Backend* backend = nullptr;
    // A backend call in progress holds the lock; one that hangs does not keep the process alive.
    std::unique_lock lock(mutex_, std::defer_lock);
    if (lock.try_lock_for(TERMINATION_LOCK_WAIT)) {
        terminating_ = true;
        if (backend_can_stop_) backend = backend_;
        if (child_) child_->terminate();  // a signal to its process group
        lock.unlock();
    }
    if (backend) stop_within(backend, TERMINATION_STOP_WAIT);
    die_by_sigterm();
}

}  // namespace zentavo::worker
