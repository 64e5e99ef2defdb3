// The render threads of the engine: how a block's items are handed out and waited for.
#include "audio/engine/render_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "rt/thread_priority.h"
#include "utils/logger.h"

namespace zentavo::audio {

namespace {

// One atomic word, claim_, carries the whole hand-out. run() stores the task, context and control
// word, resets done_, then publishes the new claim word and wakes helpers, and drain() on each
// thread advances its low bits by compare-and-swap to take items. Finished items are counted in
// done_, which wait_until_done() watches before run() releases busy_. Workers sleep between runs,
// and the destructor sets stopping_ before waking them so that they leave their loop and can be
// joined.
utils::Logger& log() { return utils::get_logger("audio_engine"); }

/// How long the caller spins for the last items before it sleeps until they are done.
constexpr auto kSpinTime = std::chrono::microseconds(200);

std::uint32_t current_fp_control() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

void apply_fp_control(std::uint32_t control) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // Only the control bits (rounding, flush-to-zero, denormals-are-zero, masks), not the flags.
    constexpr std::uint32_t kControlBits = 0xffc0;
    const std::uint32_t mine = _mm_getcsr();
    // The sticky exception flags stay this thread's own: mine 0x1fa1 with control 0x9fc0 gives
    // 0x9fe1.
    if ((mine & kControlBits) != (control & kControlBits)) _mm_setcsr((mine & ~kControlBits) | (control & kControlBits));
#else
    (void)control;
#endif
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

int RenderPool::default_thread_count() noexcept {
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may use, which can be fewer than the machine
    // has.
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    // One core is left for the calling thread: 8 usable cores give 7 threads. An unknown count of
    // 0 gives none, not -1.
    return std::max(0, cores - 1);
}

RenderPool::RenderPool(int threads) {
    if (threads < 0) threads = default_thread_count();
    threads = std::min(threads, static_cast<int>(kMaxItems));
    workers_.reserve(static_cast<std::size_t>(threads));
    bool all_realtime = threads > 0;
    for (int i = 0; i < threads; ++i) {
        // Each Worker has its own heap allocation, so the reference its thread holds stays valid
        // when the pointer moves into the vector.
        auto worker = std::make_unique<Worker>();
        Worker& w = *worker;
        w.thread = std::thread([this, &w] { worker_main(w); });
        pthread_setname_np(w.thread.native_handle(), "zentavo-render");
        // A single refusal makes the whole pool report normal priority.
        if (!rt::request_realtime_priority(w.thread.native_handle())) all_realtime = false;
        workers_.push_back(std::move(worker));
    }
    realtime_ = all_realtime;
}

void RenderPool::log_once() const {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    const int threads = thread_count();
    if (threads == 0) {
        log().info("Render threads: none; every block renders on the audio thread");
    } else if (realtime_) {
        log().info("Render threads: {} at real-time priority", threads);
    } else {
        log().info("Render threads: {} at normal priority (real-time priority is not allowed)", threads);
    }
}

RenderPool::~RenderPool() {
    stopping_.store(true, std::memory_order_release);
    // Every worker is woken before the first join, so they shut down side by side.
    for (auto& worker : workers_) worker->wake.notify();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void RenderPool::worker_main(Worker& worker) noexcept {
    while (!stopping_.load(std::memory_order_acquire)) {
        worker.wake.wait();  // an idle thread sleeps until a block or the stop wakes it
        if (stopping_.load(std::memory_order_acquire)) break;
        const std::size_t ran = drain(true);
        // Added after the items were counted in done_, so the total can lag briefly behind a run()
        // that has returned.
        if (ran != 0) items_on_pool_threads_.fetch_add(ran, std::memory_order_relaxed);
    }
}

std::size_t RenderPool::drain(bool on_pool_thread) noexcept {
    std::size_t ran = 0;
    std::uint64_t claim = claim_.load(std::memory_order_acquire);
    for (;;) {
        const std::size_t index = claim & kIndexMask;
        const std::size_t count = (claim >> kCountShift) & kIndexMask;
        // Also the exit for a thread that wakes after its run is used up. Stopping at count keeps
        // the index from carrying into the count bits.
        if (index >= count) return ran;
        // Read before the claim: a successful claim proves the run had not ended, so these are
        // the values published with it.
        const Task task = task_.load(std::memory_order_relaxed);
        void* const context = context_.load(std::memory_order_relaxed);
        const std::uint32_t fp_control = fp_control_.load(std::memory_order_relaxed);
        // The run number is part of the compared word, so a thread delayed since run 4 cannot take
        // the same index of run 5.
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;  // claim now holds the current word
        if (on_pool_thread) apply_fp_control(fp_control);
        task(context, index, on_pool_thread);
        ++ran;
        // Once the last item is counted the caller may return, so context must not be touched
        // after this.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) finished_.notify();
        claim = claim_.load(std::memory_order_acquire);
    }
}

void RenderPool::wait_until_done(std::size_t count) noexcept {
    if (done_.load(std::memory_order_acquire) == count) return;
    // The items left are being run by pool threads that took them: spin briefly, then sleep
    // until the last one is done (it posts finished_).
    const auto spin_end = std::chrono::steady_clock::now() + kSpinTime;
    while (done_.load(std::memory_order_acquire) != count) {
        if (std::chrono::steady_clock::now() < spin_end) {
            // Pausing 64 times per pass keeps clock reads rare.
            for (int i = 0; i < 64; ++i) cpu_relax();
            continue;
        }
        // An early wake or a timeout is harmless, because the loop checks done_ again.
        finished_.wait_for(std::chrono::milliseconds(1));
    }
}

void RenderPool::run(Task task, void* context, std::size_t count, std::size_t helpers) noexcept {
    if (count == 0) return;
    // The caller takes items too, so 3 items need at most 2 helpers. The zero check above keeps
    // count - 1 from wrapping.
    helpers = std::min({helpers, workers_.size(), count - 1});
    // busy_ must be tested last: the inline path never clears it, so setting it for another reason
    // would leave the pool busy for good.
    if (helpers == 0 || count > kMaxItems || busy_.test_and_set(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < count; ++i) task(context, i, false);
        return;
    }
    task_.store(task, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    fp_control_.store(current_fp_control(), std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    ++run_number_;
    // The release store comes after the fields above, so a thread that claims an item sees this
    // run's values and the reset done_. Run 3 with 8 items starts as (3 << 32) | (8 << 16), next
    // item 0.
    claim_.store((static_cast<std::uint64_t>(run_number_) << 32) | (static_cast<std::uint64_t>(count) << kCountShift),
                 std::memory_order_release);
    for (std::size_t i = 0; i < helpers; ++i) workers_[i]->wake.notify();
    // The caller drains as well, so unclaimed items get done even if no helper wakes in time.
    drain(false);
    wait_until_done(count);
    parallel_runs_.fetch_add(1, std::memory_order_relaxed);
    busy_.clear(std::memory_order_release);
}

}  // namespace zentavo::audio
