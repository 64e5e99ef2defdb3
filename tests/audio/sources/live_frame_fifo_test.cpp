// The live-source FIFO under load: a capture or reader thread pushing while the audio thread takes,
// a control thread querying and clearing, and a consumer that stops taking for a while.
#include "audio/sources/live_frame_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using namespace zentavo::audio;
using namespace std::chrono_literals;

namespace {

/// Frame n carries n on the left and -n on the right.
void fill_frames(std::vector<float>& samples, std::uint64_t first, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<float>(first + i);
        samples[2 * i + 1] = -static_cast<float>(first + i);
    }
}

}  // namespace

TEST(LiveFrameFifo, ConcurrentPushAndTakeKeepOrderAndAccountForEveryFrame) {
    struct Case {
        const char* what;
        LiveFrameFifo::TrimRule rule;
        bool stalls;  // the consumer stops taking now and then (the producer then skips for it)
        bool clears;  // a control thread clears now and then
    };
    const Case cases[] = {
        {"keep newest chunk", LiveFrameFifo::TrimRule::KeepNewestChunk, false, false},
        {"drop to empty", LiveFrameFifo::TrimRule::DropToEmpty, false, false},
        {"keep newest chunk, stalling consumer", LiveFrameFifo::TrimRule::KeepNewestChunk, true, false},
        {"drop to empty, stalling consumer and clears", LiveFrameFifo::TrimRule::DropToEmpty, true, true},
    };
    // Frame numbers stay exact as floats below 2^24.
    constexpr std::uint64_t kTotal = 1'500'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveFrameFifo fifo(2048, 256, c.rule);
        std::atomic<bool> producing{true};

        std::thread producer([&] {
            std::vector<float> samples(2 * 700);
            std::uint64_t next = 0;
            std::uint32_t seed = 7;
            while (next < kTotal) {
                seed = seed * 1664525u + 1013904223u;
                const std::size_t frames = std::min<std::uint64_t>(1 + (seed >> 8) % 700, kTotal - next);  // some split
                fill_frames(samples, next, frames);
                fifo.push(samples.data(), frames);
                next += frames;
                if ((seed >> 20) % 4 == 0) std::this_thread::yield();
            }
            producing.store(false);
        });
        std::thread control([&] {
            int round = 0;
            while (producing.load()) {
                // Queries from a third thread (read as the status line and has_data() read them).
                EXPECT_LE(fifo.frames(), 4096u);  // never more than the ring holds
                if (c.clears && ++round % 200 == 0) fifo.clear();
                std::this_thread::yield();
            }
        });

        std::vector<float> out(2 * 512);
        std::uint64_t received = 0;
        double last = -1.0;
        bool in_order = true;
        std::uint32_t seed = 11;
        auto take = [&](std::size_t frames) {
            const std::size_t got = fifo.pop(out.data(), frames);
            for (std::size_t i = 0; i < got; ++i) {
                const float left = out[2 * i];
                if (left <= last || out[2 * i + 1] != -left) in_order = false;
                last = left;
            }
            received += got;
            return got;
        };
        while (producing.load()) {
            seed = seed * 1664525u + 1013904223u;
            take(1 + (seed >> 8) % 512);
            if (c.stalls && (seed >> 24) % 64 == 0) std::this_thread::sleep_for(2ms);
        }
        producer.join();
        control.join();
        while (take(512) > 0) {
        }
        EXPECT_TRUE(in_order);
        EXPECT_EQ(fifo.frames(), 0u);
        EXPECT_EQ(received + fifo.dropped_frames(), kTotal);
        EXPECT_GT(received, 0u);
    }
}

TEST(LiveFrameFifo, ConsumerThatTakesNothingStillHasTheNewestFrames) {
    // A loaded deck that does not play: the producer keeps pushing far more than the ring holds.
    LiveFrameFifo fifo(1000, 40, LiveFrameFifo::TrimRule::KeepNewestChunk);
    std::vector<float> chunk(80);
    for (int n = 0; n < 500; ++n) {
        fill_frames(chunk, static_cast<std::uint64_t>(n) * 40, 40);
        fifo.push(chunk.data(), 40);
    }
    EXPECT_EQ(fifo.frames(), 1000u);
    EXPECT_EQ(fifo.chunks(), 25u);
    EXPECT_EQ(fifo.refused_frames(), 0u);
    std::vector<float> out(2 * 1200, -1.0f);
    EXPECT_EQ(fifo.pop(out.data(), 1200), 1000u);
    EXPECT_EQ(out[0], 475.0f * 40);         // the newest 25 chunks
    EXPECT_EQ(out[2 * 999], 500.0f * 40 - 1);
    EXPECT_EQ(fifo.dropped_frames(), 19000u);

    // Prefill after a clear from another thread; what was pushed before the clear is gone.
    fifo.push(chunk.data(), 40);
    std::thread([&] { fifo.clear(); }).join();
    EXPECT_EQ(fifo.frames(), 0u);
    EXPECT_EQ(fifo.chunks(), 0u);
    fill_frames(chunk, 7, 40);
    fifo.push(chunk.data(), 20);
    EXPECT_EQ(fifo.pop(out.data(), 40, 30), 0u);  // 20 of a 30-frame prefill
    fifo.push(chunk.data() + 40, 20);
    EXPECT_EQ(fifo.pop(out.data(), 40, 30), 40u);
    EXPECT_EQ(out[0], 7.0f);
}
