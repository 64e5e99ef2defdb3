// Real-time primitives: ring order and bounds under a concurrent producer and consumer, snapshot
// versions freed only after their reader lets go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <thread>
#include <string>
#include <vector>

#include "rt/rt.h"
#include "rt/signal.h"

using namespace zentavo::rt;

// Checks the types that pass data between threads: a value ring, a block ring, a published
// snapshot and a signal with a replaceable listener. Tests on a single thread pin down exact
// return values and counts; the value ring, the snapshot and the signal also get a test with two
// threads working against each other. Those threads end on a count reached or a stop flag, and are
// joined before the results are judged.
TEST(SpscRing, WrapsAndRefusesWhenFull) {
    SpscRing<float> ring(5);
    std::vector<float> in{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ring.write(in.data(), in.size()), 5u);
    EXPECT_FALSE(ring.try_push(8.0f));
    EXPECT_FALSE(ring.write_all(in.data(), 1));
    float out[3];
    EXPECT_EQ(ring.read(out, 3), 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    // Two of the five values are still unread here, so 6 and 7 fit and the ring then holds 4, 5,
    // 6, 7. The refused 8 and the refused write_all must have left nothing behind.
    EXPECT_TRUE(ring.write_all(in.data() + 5, 2));  // wraps around the end
    std::vector<float> rest(10);
    ASSERT_EQ(ring.read(rest.data(), rest.size()), 4u);
    EXPECT_EQ(rest[0], 4);
    EXPECT_EQ(rest[1], 5);
    EXPECT_EQ(rest[2], 6);
    EXPECT_EQ(rest[3], 7);
    EXPECT_EQ(ring.read_available(), 0u);
}

TEST(SpscRing, ConcurrentStreamKeepsOrder) {
    SpscRing<std::uint32_t> ring(64);
    constexpr std::uint32_t kCount = 200000;
    std::thread producer([&] {
        std::uint32_t next = 0;
        std::uint32_t chunk[7];
        while (next < kCount) {
            std::uint32_t n = 0;
            for (; n < 7 && next + n < kCount; ++n) chunk[n] = next + n;
            // The producer moves on by what the ring took, not by what it offered. If 3 of 7
            // values fit, the next chunk starts at next + 3 and offers the other four again.
            next += static_cast<std::uint32_t>(ring.write(chunk, n));
        }
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    std::uint32_t buffer[13];
    while (expected < kCount) {
        const std::size_t n = ring.read(buffer, 13);
        // expected advances for each value received, right or wrong, so a broken order ends in a
        // failed check and not in an endless loop.
        for (std::size_t i = 0; i < n; ++i) in_order &= buffer[i] == expected++;
    }
    producer.join();
    EXPECT_TRUE(in_order);
}

TEST(SpscBlockRing, BlocksKeepTheirLengthAndFullRingCountsDrops) {
    SpscBlockRing ring(4, 2);
    const float a[4] = {1, 2, 3, 4};
    const float b[2] = {5, 6};
    EXPECT_TRUE(ring.try_push(a, 4));
    EXPECT_TRUE(ring.try_push(b, 2));
    EXPECT_FALSE(ring.try_push(a, 4));
    EXPECT_EQ(ring.dropped(), 1u);
    float out[4] = {};
    EXPECT_EQ(ring.try_pop(out, 4), 4);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(ring.try_pop(out, 4), 2);
    EXPECT_EQ(out[1], 6);
    // -1 means that no block is waiting. The third push was dropped whole, so two pops empty the
    // ring.
    EXPECT_EQ(ring.try_pop(out, 4), -1);
}

namespace {
/// The process's resident memory in bytes (the second field of /proc/self/statm, in pages).
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
}  // namespace

TEST(SpscBlockRing, StorageIsResidentOnlyOnceAskedFor) {
    // 64 blocks of 128 Ki floats: 32 MiB, far above what anything else here moves.
    constexpr std::size_t block = 128 * 1024, blocks = 64, bytes = block * (blocks + 1) * sizeof(float);
    // The figure covers the whole process, so the checks leave a margin of one eighth. bytes is
    // 131072 * 65 * 4 = 34078720, which makes that margin about 4 MiB.
    const std::size_t before = resident_bytes();
    SpscBlockRing ring(block, blocks, false);
    const std::size_t reserved = resident_bytes();
    EXPECT_LT(reserved - before, bytes / 8) << "a ring made without residency took its pages at once";
    ring.make_resident();
    const std::size_t made = resident_bytes();
    EXPECT_GE(made - before, bytes * 7 / 8);
    ring.make_resident();  // a second call changes nothing
    EXPECT_LT(resident_bytes() - made, bytes / 8);

    std::vector<float> in(block, 0.5f), out(block);
    EXPECT_TRUE(ring.try_push(in.data(), block));
    EXPECT_EQ(ring.try_pop(out.data(), block), static_cast<long>(block));
    EXPECT_EQ(out.back(), 0.5f);
}

namespace {
// Counts its living instances through a counter owned by the test. The counter is declared before
// the snapshot, so it outlives the versions whose destructors lower it.
struct Tracked {
    explicit Tracked(int v, std::atomic<int>* alive) : value(v), alive(alive) { ++*alive; }
    ~Tracked() { --*alive; }
    int value;
    std::atomic<int>* alive;
};
}  // namespace

TEST(Snapshot, OldVersionLivesWhilePinnedAndIsFreedByTheWriter) {
    std::atomic<int> alive{0};
    Snapshot<Tracked> snapshot(std::make_shared<const Tracked>(1, &alive));
    auto reader = snapshot.register_reader();
    {
        auto guard = reader.read();
        ASSERT_TRUE(guard);
        EXPECT_EQ(guard->value, 1);
        // Publishing under a held guard retires version 1 but must not free it: both instances
        // live, and the guard still reads 1.
        snapshot.publish(std::make_shared<const Tracked>(2, &alive));
        EXPECT_EQ(alive.load(), 2);  // version 1 is pinned
        EXPECT_EQ(guard->value, 1);
        EXPECT_EQ(snapshot.retired_count(), 1u);
    }
    EXPECT_EQ(reader.read()->value, 2);
    snapshot.collect();
    EXPECT_EQ(alive.load(), 1);
    // The new version is derived from the current one, 2 + 1 = 3. No guard is held, so version 2
    // is gone afterwards without a call to collect.
    snapshot.update([&](std::shared_ptr<const Tracked> current) {
        return std::make_shared<const Tracked>(current->value + 1, &alive);
    });
    EXPECT_EQ(reader.read()->value, 3);
    EXPECT_EQ(alive.load(), 1);
}

TEST(Snapshot, ConcurrentReaderNeverSeesAFreedVersion) {
    std::atomic<int> alive{0};
    Snapshot<Tracked> snapshot(std::make_shared<const Tracked>(0, &alive));
    std::atomic<bool> stop{false};
    std::atomic<bool> bad{false};
    std::thread reader_thread([&] {
        auto reader = snapshot.register_reader();
        int last = 0;
        while (!stop.load()) {
            auto guard = reader.read();
            const int v = guard->value;  // a freed version would trip ASan / read garbage
            // Versions are published in rising order, so a value below the last one seen means a
            // stale or broken read.
            if (v < last || guard->alive != &alive) bad = true;
            last = v;
        }
    });
    for (int i = 1; i <= 20000; ++i) snapshot.publish(std::make_shared<const Tracked>(i, &alive));
    stop = true;
    reader_thread.join();
    snapshot.collect();
    EXPECT_FALSE(bad.load());
    EXPECT_EQ(alive.load(), 1);
}

TEST(Signal, ListenerRunsOutsideTheGuardAndMayReplaceItself) {
    Signal<int, const std::string&> signal;
    EXPECT_FALSE(signal.connected());
    EXPECT_FALSE(signal.emit(1, std::string("none")));

    std::vector<std::string> seen;
    signal.set([&](int n, const std::string& text) {
        seen.push_back(std::to_string(n) + text);
        // Re-entrant: a listener that sets, queries and emits on its own signal returns.
        EXPECT_TRUE(signal.connected());
        // This replaces the listener that is still running, and the next line uses its captures
        // again. The signal therefore has to keep the running callable alive until it returns.
        signal.set([&](int m, const std::string& t) { seen.push_back("second" + std::to_string(m) + t); });
        signal.emit(2, std::string("b"));
    });
    EXPECT_TRUE(signal.emit(1, std::string("a")));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1a");
    EXPECT_EQ(seen[1], "second2b");

    signal.clear();
    EXPECT_FALSE(signal.connected());
    EXPECT_FALSE(signal(3, std::string("c")));
}

TEST(Signal, SetWhileEmittingOnAnotherThreadIsSafe) {
    Signal<int> signal;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop.load()) signal.emit(1);
    });
    for (int i = 0; i < 2000; ++i) {
        auto held = std::make_shared<int>(i);
        // The listener owns heap memory through held, so freeing it during a call would turn the
        // read of *held into a use after free.
        signal.set([&calls, held](int n) { calls.fetch_add(n + (*held >= 0 ? 0 : 1)); });
        if (i % 3 == 0) signal.clear();
    }
    stop = true;
    emitter.join();
    EXPECT_GE(calls.load(), 0);
}
