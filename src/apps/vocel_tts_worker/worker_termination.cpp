#include "worker_termination.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace zentavo::worker {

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

void WorkerTermination::on_terminate() {
    // A backend call in progress finishes first; one that hangs does not keep the process alive.
    if (mutex_.try_lock_for(std::chrono::seconds(1))) {
        try {
            if (backend_ && backend_can_stop_) backend_->stop();
        } catch (...) {
        }
        if (child_) child_->terminate();
        // The mutex stays locked: nothing may start speaking after this point.
    }
    signal(SIGTERM, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTERM);
    for (;;) pause();
}

}  // namespace zentavo::worker
