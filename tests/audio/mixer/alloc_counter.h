// Counts heap allocations and frees made on the calling thread between begin() and end().
#pragma once

namespace zentavo::test {
struct AllocationCounter {
    static void begin();
    static long end();
};
}  // namespace zentavo::test
