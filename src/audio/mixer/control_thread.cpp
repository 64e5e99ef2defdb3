#include "audio/mixer/control_thread.h"

#include <chrono>

#include "rt/wake_signal.h"

namespace zentavo::audio {

std::shared_ptr<ControlThread> ControlThread::launch(Body body) {
    auto context = std::make_shared<ControlThread>();
    // The thread holds its own reference: the end flag outlives an owner that gave up waiting.
    context->thread_ = std::thread([context, body = std::move(body)]() mutable {
        body(context->stop_.get_token());
        body = nullptr;  // what the body captured ends on this thread, before the end is told
        std::lock_guard lock(context->mutex_);
        context->done_ = true;
        context->ended_.notify_all();
    });
    return context;
}

ControlThread::~ControlThread() {
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // the thread's own reference was the last one
        } else {
            thread_.join();
        }
    }
}

bool ControlThread::stop(bool final_stop, rt::WakeSignal* wake) {
    stop_.request_stop();
    if (wake) wake->notify();
    std::unique_lock lock(mutex_);
    if (final_stop) {
        ended_.wait(lock, [&] { return done_; });
    } else if (!ended_.wait_for(lock, std::chrono::seconds(1), [&] { return done_; })) {
        return false;
    }
    lock.unlock();
    join();
    return true;
}

bool ControlThread::running() const {
    std::lock_guard lock(mutex_);
    return !done_;
}

void ControlThread::join() {
    if (thread_.joinable()) thread_.join();
}

bool ControlThread::Lingering::stop(std::shared_ptr<ControlThread> thread, bool final_stop, rt::WakeSignal* wake) {
    if (!thread || thread->stop(final_stop, wake)) return true;
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
    return false;
}

void ControlThread::Lingering::join_all() {
    std::vector<std::shared_ptr<ControlThread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread->join();
}

}  // namespace zentavo::audio
