// Counts heap allocations and frees made between begin() and end() on the calling thread and on
// the engine's audio threads (the threads named "zentavo-render" and "zentavo-clock").
#pragma once

namespace zentavo::test {
struct AllocationCounter {
    static void begin();
    static long end();
};
}  // namespace zentavo::test
