/*
 * Runs submitted jobs one at a time, in order, on a worker thread, so the submitter does not wait
 * for them. mutex_ guards the queue and busy_.
 */
#include "gui/core/deck_teardown.h"

#include <exception>

#include "utils/logger.h"

namespace zentavo::gui {

DeckTeardown::DeckTeardown() : worker_([this](std::stop_token stop) { run(stop); }) {}

// Waiting first lets the queued jobs finish before the worker is told to stop.
DeckTeardown::~DeckTeardown() {
    wait_idle();
    worker_.request_stop();
    wake_.notify_all();
}

void DeckTeardown::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DeckTeardown::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void DeckTeardown::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
        if (jobs_.empty()) return;  // stop requested with nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Unlocked while the job runs, so submit is not blocked; busy_ keeps wait_idle waiting
        // though the queue may be empty.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            utils::get_logger("deck_list").error("Tearing down a deleted deck failed: {}", e.what());
        }
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace zentavo::gui
