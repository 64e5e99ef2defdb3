// Replaces the global operator new and delete so a test can count allocations and frees on one thread.
#include <cstdlib>
#include <new>

#include "source_test_support.h"

namespace {
thread_local bool counting = false;
thread_local long count = 0;
}  // namespace

void zentavo::test::AllocationCounter::begin() {
    count = 0;
    counting = true;
}

long zentavo::test::AllocationCounter::end() {
    counting = false;
    return count;
}

void* operator new(std::size_t size) {
    if (counting) ++count;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (counting && p) ++count;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
