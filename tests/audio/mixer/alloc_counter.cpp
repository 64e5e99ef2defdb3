// Replaces the global operator new and delete so a test can count allocations on one thread.
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Both variables are per thread, so allocations that other threads make during a measurement
// neither show up in the result nor race with it.
thread_local bool counting = false;
thread_local long count = 0;

// Counts the attempt before calling malloc, so a request that fails is counted too. Size 0 is
// raised to 1 because malloc(0) may return null, which would look like exhausted memory here and
// throw.
void* allocate(std::size_t size) {
    if (counting) ++count;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// posix_memalign reports failure through its return value, and its memory may be handed to free,
// which lets the aligned and plain forms share release.
void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (counting) ++count;
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(align), size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}
// Freeing null costs nothing and is not counted; a real free counts as one, so a new and delete
// pair adds 2.
void release(void* p) noexcept {
    if (counting && p) ++count;
    std::free(p);
}
}  // namespace

void zentavo::test::AllocationCounter::begin() {
    count = 0;
    counting = true;
}

long zentavo::test::AllocationCounter::end() {
    counting = false;
    return count;
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// A noexcept function must not let bad_alloc out, so the failure becomes the null that nothrow
// callers test for.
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
