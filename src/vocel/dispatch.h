// The availability dispatcher: runs the callbacks of a Context's availability reports, and the jobs
// they return, on one event-loop thread of its own ("vocel-availabil", the name cut to Linux's 15
// characters), never on the native core's thread.
// Threads: submit/submit_baseline from any thread; close from any thread but the loop's own.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "vocel/common.h"

namespace vocel {

/// Thrown inside a job at its next suspension point once it has been cancelled. A job that catches
/// it and goes on ignores the cancellation.
struct JobCancelled : std::exception {
    const char* what() const noexcept override { return "job cancelled"; }
};

/// A resumable computation that the dispatcher runs to its end on its loop: a coroutine that
/// returns Job and suspends with `co_await vocel::sleep_for(...)` or `co_await vocel::next_turn()`.
/// A default-made Job is "no job".
class Job {
public:
    struct promise_type {
        Job get_return_object() { return Job(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
        std::exception_ptr error;
    };

    Job() = default;
    Job(Job&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Job() { reset(); }

    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
    std::coroutine_handle<promise_type> handle() const noexcept { return handle_; }

private:
    explicit Job(std::coroutine_handle<promise_type> h) : handle_(h) {}
    void reset() noexcept {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
struct SleepAwaiter {
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume();  // throws JobCancelled when the job was cancelled
};
}  // namespace detail

/// Suspends the running job for a while (only inside a job run by a Dispatcher).
inline detail::SleepAwaiter sleep_for(std::chrono::milliseconds delay) { return {delay}; }
/// Lets other jobs run, then continues.
inline detail::SleepAwaiter next_turn() { return {std::chrono::milliseconds(0)}; }

/// Called with (backend id, backend name, available); returns a Job or nothing ({}).
using AvailabilityCallback = std::function<Job(BackendId, const std::string&, bool)>;
/// Called once the core has reported every backend's first state; returns a Job or nothing.
using BaselineCallback = std::function<Job()>;

class Dispatcher {
public:
    /// Returns once the loop thread runs.
    Dispatcher();
    /// Closes with the default time limit.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    /// Schedules one availability event; does nothing once closing has begun.
    void submit(AvailabilityCallback cb, BackendId backend, std::string name, bool available);
    void submit_baseline(BaselineCallback cb);

    /// Cancels running jobs, drops pending ones and stops the loop. Waits at most timeout for the
    /// jobs to end (then warns "availability dispatcher shutdown timed out; forcing"), and at most
    /// one more second for the thread; a thread still busy after that is left to finish alone.
    /// A second call does nothing.
    void close(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vocel
