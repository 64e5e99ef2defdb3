// A fixed pool of render threads that share one block's work with the audio thread: the caller
// names a task and a number of items, wakes some of the pool's threads once, and takes items
// itself from the same atomic counter until none are left; it returns when every item is done.
// Threads: the pool is started and stopped (joined) by its owner, the AudioEngine, on a control
// thread. run() is called by an audio thread; it never allocates, never takes a lock and never
// does I/O, and neither do the pool's threads between wake-ups. One caller at a time uses the
// pool: a second caller that comes while it is busy runs its items alone on its own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "rt/wake_signal.h"

namespace zentavo::audio {

class RenderPool {
public:
    /// One item of a run. `on_pool_thread` is false when the caller's own thread runs it.
    using Task = void (*)(void* context, std::size_t index, bool on_pool_thread) noexcept;

    /// The pool size for this machine: the usable cores minus one (none on a single core).
    static int default_thread_count() noexcept;

    /// Starts `threads` render threads (negative: default_thread_count()), each at real-time
    /// priority where the system allows it and at normal priority otherwise.
    explicit RenderPool(int threads = -1);
    /// Stops and joins every thread.
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    int thread_count() const noexcept { return static_cast<int>(workers_.size()); }
    bool realtime_priority() const noexcept { return realtime_; }
    /// Logs the number of threads and their priority, the first time any pool of the process
    /// asks (the engine does when it starts an output).
    void log_once() const;

    /// Runs task(context, i, ...) for every i below count and returns when all have finished.
    /// Wakes at most `helpers` pool threads (fewer when count is small); with none, or while
    /// another caller is inside run(), every item runs here on the calling thread. Items run in
    /// no fixed order; each one exactly once. The calling thread's floating-point control state
    /// (rounding, flush-to-zero) is applied on the pool threads for the run. Real-time safe.
    void run(Task task, void* context, std::size_t count, std::size_t helpers) noexcept;

    /// Runs that used pool threads, and items that pool threads ran (tests, diagnostics).
    std::uint64_t parallel_runs() const noexcept { return parallel_runs_.load(std::memory_order_relaxed); }
    std::uint64_t items_on_pool_threads() const noexcept {
        return items_on_pool_threads_.load(std::memory_order_relaxed);
    }

private:
    struct Worker {
        rt::WakeSignal wake;
        std::thread thread;
    };

    // The claim word: run number (upper 32 bits), item count (16 bits), next item (16 bits).
    static constexpr int kCountShift = 16;
    static constexpr std::uint64_t kIndexMask = 0xffff;
    static constexpr std::size_t kMaxItems = 0xffff;

    void worker_main(Worker& worker) noexcept;
    /// Takes and runs items of the current run until none are left; returns how many it ran.
    std::size_t drain(bool on_pool_thread) noexcept;
    void wait_until_done(std::size_t count) noexcept;

    std::vector<std::unique_ptr<Worker>> workers_;
    bool realtime_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;

    // The current run. The task, context and control word are atomics so that a thread that
    // wakes after its run has ended reads them without a race; it only acts on them once its
    // claim on the run's counter has succeeded.
    alignas(64) std::atomic<std::uint64_t> claim_{0};
    std::atomic<Task> task_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<std::uint32_t> fp_control_{0};
    std::uint32_t run_number_ = 0;  // the caller only
    alignas(64) std::atomic<std::size_t> done_{0};
    rt::WakeSignal finished_;

    std::atomic<std::uint64_t> parallel_runs_{0};
    std::atomic<std::uint64_t> items_on_pool_threads_{0};
};

}  // namespace zentavo::audio
