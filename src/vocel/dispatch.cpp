/*
 * Runs availability and baseline callbacks, and the coroutine jobs they return, on one detached
 * thread. Other threads only append closures to a queue under a mutex; the loop takes them in
 * batches, then resumes the jobs whose timers are due. Task bookkeeping belongs to the loop thread
 * and needs no lock. A sleeping job is a timer entry, made by the awaiter through two thread-local
 * pointers. Closing cancels the jobs through the same queue, then stops the loop, with a limit on
 * both waits.
 */
#include "vocel/dispatch.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "vocel/log.h"

namespace vocel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* LOGGER = "vocel.dispatch";
constexpr const char* AVAILABILITY_RAISED = "availability callback raised an exception, which is not allowed";
constexpr const char* BASELINE_RAISED = "baseline callback raised an exception, which is not allowed";
constexpr auto THREAD_JOIN_LIMIT = std::chrono::seconds(1);

std::string text_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Goes by the exception that escaped the job, not by Task::cancelled, so a job that catches
// JobCancelled and returns normally counts as completed.
bool is_cancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const JobCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

/// Everything the loop thread uses; shared with the thread so that a thread which outlives close()
/// never touches a destroyed object. After start, only the loop thread touches the fields below
/// `loop-only`.
struct Dispatcher::State {
    // One chain of jobs for a backend, or a single baseline job. started and cancel_delivered
    // begin afresh with each job of the chain, while cancelled stays with the task.
    struct Task {
        std::uint64_t serial = 0;
        Job job;
        std::optional<BackendId> backend;  // none for a baseline job
        bool started = false;
        bool cancelled = false;
        bool cancel_delivered = false;
        // This task's entry in timers, empty while it has none. Multimap iterators survive other
        // insertions and erasures, so the entry can be erased directly.
        std::optional<std::multimap<Clock::time_point, Task*>::iterator> timer;
    };

    // shared between threads (under mutex)
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> posted;
    bool stop_requested = false;
    bool thread_done = false;
    std::condition_variable done_cv;
    std::atomic<bool> closed{false};

    // loop-only
    std::multimap<Clock::time_point, Task*> timers;
    std::map<std::uint64_t, std::unique_ptr<Task>> tasks;
    std::set<std::uint64_t> running;           // backends with a running job chain
    std::map<std::uint64_t, Job> pending;      // at most one waiting job per backend
    std::uint64_t next_serial = 1;
    std::shared_ptr<std::promise<void>> quiesced;  // set once quiescing began

    static thread_local State* current_state;
    static thread_local Task* current_task;

    /// False when the loop has stopped and takes no more work.
    bool post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            if (stop_requested) return false;
            posted.push_back(std::move(fn));
        }
        wake.notify_one();
        return true;
    }

    void run() {
        current_state = this;
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(mutex);
                auto has_work = [&] { return stop_requested || !posted.empty(); };
                if (timers.empty())
                    wake.wait(lock, has_work);
                else
                    wake.wait_until(lock, timers.begin()->first, has_work);
                if (stop_requested) break;
                batch.swap(posted);
            }
            // Runs without the mutex, since a callback may submit more work. A job started here is
            // already due, so its first step comes below in the same pass, after the whole batch.
            for (auto& fn : batch) fn();
            // Read once per pass: a job that keeps awaiting next_turn gets a later due time, so
            // posted work normally has its turn in between.
            auto now = Clock::now();
            while (!timers.empty() && timers.begin()->first <= now) {
                Task* task = timers.begin()->second;
                timers.erase(timers.begin());
                // Must be cleared before the job runs and sleeps again, or schedule would erase
                // the same entry twice.
                task->timer.reset();
                resume(task);
            }
        }
        current_state = nullptr;
    }

    void schedule(Task* task, Clock::time_point when) {
        if (task->timer) timers.erase(*task->timer);
        task->timer = timers.emplace(when, task);
    }

    void resume(Task* task) {
        // The cancelled flag outlives a job when finish swaps in the kept one; that job then ends
        // here without running its first line.
        if (task->cancelled && !task->started) {
            finish(task, true);
            return;
        }
        task->started = true;
        current_task = task;
        task->job.handle().resume();
        current_task = nullptr;
        // A job that is not done has suspended, and sleeping has already set its next timer.
        // finish may delete the task, so nothing touches it afterwards.
        if (task->job.handle().done()) {
            auto error = task->job.handle().promise().error;
            finish(task, error && is_cancellation(error));
        }
    }

    void start(Job job, std::optional<BackendId> backend) {
        auto task = std::make_unique<Task>();
        task->serial = next_serial++;
        task->job = std::move(job);
        task->backend = backend;
        Task* raw = task.get();
        tasks.emplace(raw->serial, std::move(task));
        schedule(raw, Clock::now());
    }

    // Ends one job, then continues the backend's chain or deletes the task. If backend 7 reports B
    // and C while the job for A runs, C's job replaces B's in pending; when A's ends, C's moves
    // into the same task and 7 stays in running. A cancelled end drops the kept job too.
    void finish(Task* task, bool cancelled) {
        if (task->started && !cancelled) {
            if (auto error = task->job.handle().promise().error)
                log_record(LOGGER, severity::ERROR, task->backend ? AVAILABILITY_RAISED : BASELINE_RAISED, text_of(error));
        }
        // A task cancelled before its first run still has a timer, which would otherwise point to
        // a deleted task.
        if (task->timer) {
            timers.erase(*task->timer);
            task->timer.reset();
        }
        if (task->backend) {
            std::uint64_t backend = task->backend->value();
            auto next = pending.find(backend);
            if (!cancelled && next != pending.end()) {
                // The chain goes on with the kept job, in the same task.
                task->job = std::move(next->second);
                pending.erase(next);
                task->started = false;
                task->cancel_delivered = false;
                schedule(task, Clock::now());
                return;
            }
            running.erase(backend);
            if (next != pending.end()) pending.erase(next);
        }
        tasks.erase(task->serial);
        if (quiesced && tasks.empty()) settle();
    }

    // Can be reached twice: cancelling the last unstarted task settles from finish, then quiesce
    // finds no tasks and settles again. The second set_value throws future_error, which is
    // swallowed.
    void settle() {
        if (!quiesced) return;
        try {
            quiesced->set_value();
        } catch (const std::future_error&) {
        }
    }

    // An unstarted job has nothing to unwind and ends at once. For a sleeping one the timer moves
    // to now, and await_resume throws JobCancelled inside it. Repeated calls do nothing, so the
    // exception is delivered once.
    void cancel(Task* task) {
        if (task->cancelled) return;
        task->cancelled = true;
        if (!task->started)
            finish(task, true);
        else if (task->timer)
            schedule(task, Clock::now());  // wake it from its sleep; it sees the cancellation
    }

    void on_event(const AvailabilityCallback& cb, BackendId backend, const std::string& name, bool available) {
        Job job;
        try {
            job = cb(backend, name, available);
        } catch (...) {
            log_record(LOGGER, severity::ERROR, AVAILABILITY_RAISED, text_of(std::current_exception()));
            return;
        }
        if (!job) return;
        if (running.count(backend.value())) {
            pending[backend.value()] = std::move(job);  // the newest wins; an older pending job never runs
            return;
        }
        running.insert(backend.value());
        start(std::move(job), backend);
    }

    void on_baseline(const BaselineCallback& cb) {
        Job job;
        try {
            job = cb();
        } catch (...) {
            log_record(LOGGER, severity::ERROR, BASELINE_RAISED, text_of(std::current_exception()));
            return;
        }
        if (job) start(std::move(job), std::nullopt);
    }

    void quiesce(std::shared_ptr<std::promise<void>> done) {
        quiesced = std::move(done);
        // Cancelling can erase tasks, so the loop walks a copy of the serials and looks each one
        // up again.
        std::vector<std::uint64_t> serials;
        for (const auto& [serial, task] : tasks) serials.push_back(serial);
        for (auto serial : serials) {
            auto it = tasks.find(serial);
            if (it != tasks.end()) cancel(it->second.get());
        }
        pending.clear();
        if (tasks.empty()) settle();
    }
};

thread_local Dispatcher::State* Dispatcher::State::current_state = nullptr;
thread_local Dispatcher::State::Task* Dispatcher::State::current_task = nullptr;

namespace detail {

void SleepAwaiter::await_suspend(std::coroutine_handle<>) {
    auto* state = Dispatcher::State::current_state;
    auto* task = Dispatcher::State::current_task;
    if (!state || !task) throw RuntimeError("vocel::sleep_for used outside a dispatcher job");
    // An undelivered cancellation cuts the delay to nothing. After delivery, sleeps take their
    // full time again, so a job that caught JobCancelled can still wait while it cleans up.
    state->schedule(task, task->cancelled && !task->cancel_delivered ? Clock::now() : Clock::now() + delay);
}

void SleepAwaiter::await_resume() {
    auto* task = Dispatcher::State::current_task;
    if (task && task->cancelled && !task->cancel_delivered) {
        task->cancel_delivered = true;
        throw JobCancelled();
    }
}

}  // namespace detail

Dispatcher::Dispatcher() : state_(std::make_shared<State>()) {
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    std::thread thread([state = state_, ready] {
        ready->set_value();
        state->run();
        std::lock_guard lock(state->mutex);
        state->thread_done = true;
        state->done_cv.notify_all();
    });
    pthread_setname_np(thread.native_handle(), "vocel-availabil");
    thread.detach();  // close() waits for thread_done with a limit instead of an unbounded join
    started.wait();
}

Dispatcher::~Dispatcher() { close(); }

void Dispatcher::submit(AvailabilityCallback cb, BackendId backend, std::string name, bool available) {
    if (state_->closed.load()) return;
    State* s = state_.get();
    // The closure holds a plain pointer because it sits in the state's own queue, where a
    // shared_ptr would make the state own itself. The loop thread that runs it co-owns the state.
    s->post([s, cb = std::move(cb), backend, name = std::move(name), available] { s->on_event(cb, backend, name, available); });
}

void Dispatcher::submit_baseline(BaselineCallback cb) {
    if (state_->closed.load()) return;
    State* s = state_.get();
    s->post([s, cb = std::move(cb)] { s->on_baseline(cb); });
}

void Dispatcher::close(std::chrono::milliseconds timeout) {
    if (state_->closed.exchange(true)) return;
    State* s = state_.get();
    auto done = std::make_shared<std::promise<void>>();
    auto quiet = done->get_future();
    // Cancelling is posted because tasks belong to the loop thread. With the default 5000 ms, this
    // wait and the one for the thread add up to about 6 seconds.
    if (s->post([s, done] { s->quiesce(done); })) {
        if (quiet.wait_for(timeout) != std::future_status::ready)
            log_record(LOGGER, severity::WARNING, "availability dispatcher shutdown timed out; forcing");
    }
    {
        std::unique_lock lock(s->mutex);
        s->stop_requested = true;
        s->wake.notify_all();
        // A job that blocks the loop's thread must not hang the caller: wait a bounded time, then
        // leave the thread to end on its own (it co-owns the state).
        if (!s->done_cv.wait_for(lock, THREAD_JOIN_LIMIT, [&] { return s->thread_done; }))
            log_record(LOGGER, severity::WARNING, "availability dispatcher thread still busy; left to finish");
    }
}

}  // namespace vocel
