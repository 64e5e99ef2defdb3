/*
 * Runs each piece of work on a detached thread and counts it in a state block that the threads
 * share with their owner. reserve takes a slot before the thread exists, and the thread gives it
 * back once its work has ended. stop waits on these counts instead of joining, so a thread that
 * outlasts the owner still finds valid state.
 */
#include "gui/core/background_work.h"

#include <thread>

#include "utils/child_process.h"
#include "utils/logger.h"

namespace zentavo::gui {

namespace {
utils::Logger& log() { return utils::get_logger("background_work"); }
}  // namespace

BackgroundWork::~BackgroundWork() { stop(); }

bool BackgroundWork::reserve(Kind kind) {
    std::lock_guard lock(state_->mutex);
    // The three kinds share one limit. Test and increment happen under one lock, so two callers
    // cannot both take the last slot.
    if (state_->stopped || state_->jobs + state_->launches + state_->unowned >= MAX_RUNNING) return false;
    ++(kind == Kind::job ? state_->jobs : kind == Kind::launch ? state_->launches : state_->unowned);
    return true;
}

bool BackgroundWork::run_unowned(std::function<void()> job) {
    if (!reserve(Kind::unowned)) return false;
    std::thread([state = state_, job = std::move(job)] {
        // An exception leaving a thread function would end the program, so whatever the job throws
        // is dropped here.
        try {
            job();
        } catch (...) {
        }
        std::lock_guard lock(state->mutex);
        // Nobody is notified, as stop does not wait for this count.
        --state->unowned;
    }).detach();
    return true;
}

bool BackgroundWork::run(std::function<void()> job) {
    if (!reserve(Kind::job)) return false;
    std::thread([state = state_, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& e) {
            log().error("Background job failed: {}", e.what());
        }
        std::lock_guard lock(state->mutex);
        --state->jobs;
        state->changed.notify_all();
    }).detach();
    return true;
}

bool BackgroundWork::launch(std::vector<std::string> argv, std::function<void(const LaunchResult&)> on_end) {
    // The empty check comes first so that no slot is taken for it, and argv.front() below relies
    // on it.
    if (argv.empty() || !reserve(Kind::launch)) return false;
    std::thread([state = state_, argv = std::move(argv), on_end = std::move(on_end)] {
        LaunchResult result;
        utils::ChildOptions options;  // every standard stream on /dev/null
        std::string error;
        std::unique_ptr<utils::ChildProcess> child = utils::ChildProcess::spawn(argv, options, &error);
        if (child) {
            result.started = true;
            result.exit_status = child->wait();
        } else {
            result.error = error;
        }
        log().debug("{} ended: started {}, status {}", argv.front(), result.started, result.exit_status);
        try {
            if (on_end) on_end(result);
        } catch (const std::exception& e) {
            log().error("Handling the end of {} failed: {}", argv.front(), e.what());
        }
        // The slot is freed only after on_end returns, so the grace period in stop covers the
        // callback too.
        std::lock_guard lock(state->mutex);
        --state->launches;
        state->changed.notify_all();
    }).detach();
    return true;
}

void BackgroundWork::stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(state_->mutex);
    // Set before waiting so that reserve admits nothing more. The wait for jobs has no time limit,
    // so a job that called stop would wait for itself forever.
    state_->stopped = true;
    state_->changed.wait(lock, [&] { return state_->jobs == 0; });
    state_->changed.wait_for(lock, grace, [&] { return state_->launches == 0; });
}

}  // namespace zentavo::gui
