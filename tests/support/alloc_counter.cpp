// Replaces the global operator new and delete so a test can count allocations on one thread.
#include "support/alloc_counter.h"

#include <cstdlib>
#include <new>

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace {
// Counts the allocations and frees that pass through the global operators between begin() and
// end(). The operators lead to allocate, allocate_aligned or release, which report to
// note_allocation before they touch the heap. The thread that called begin() uses its own
// thread-local counter, while render and clock threads add to a shared atomic one. Both calls must
// come from the same thread, because end() reads that thread's count and adds the shared one.
thread_local bool counting = false;
thread_local long count = 0;
// The audio threads (render threads and the engine's clock) share one count while a count runs
// on any thread.
std::atomic<int> render_counting{0};
std::atomic<long> render_count{0};

bool on_render_thread() noexcept {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           (std::strcmp(name, "zentavo-render") == 0 || std::strcmp(name, "zentavo-clock") == 0);
}

void note_allocation() noexcept {
    // Tested first, so a counting thread that is also a render thread is counted once.
    if (counting) {
        ++count;
    } else if (render_counting.load(std::memory_order_relaxed) > 0 && on_render_thread()) {
        render_count.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocate(std::size_t size) {
    note_allocation();
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* allocate_aligned(std::size_t size, std::align_val_t align) {
    note_allocation();
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(align), size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}
void release(void* p) noexcept {
    // Deleting null does no heap work and is not counted.
    if (p) note_allocation();
    // free accepts memory from both malloc and posix_memalign, so the aligned deletes can share
    // this path.
    std::free(p);
}
}  // namespace

void zentavo::test::AllocationCounter::begin() {
    count = 0;
    render_count.store(0);
    render_counting.fetch_add(1);
    counting = true;
}

long zentavo::test::AllocationCounter::end() {
    counting = false;
    render_counting.fetch_sub(1);
    return count + render_count.exchange(0);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
