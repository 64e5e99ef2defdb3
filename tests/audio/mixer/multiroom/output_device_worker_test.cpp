// The multiroom worker queue under load (the render thread submitting while the device's callback
// takes blocks and now and then stalls, so the queue fills and loses its oldest blocks), and without
// heap use on either side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/engine/engine_clock.h"
#include "audio/engine/output_device_worker.h"
#include "utils/logger.h"

using namespace zentavo;
using namespace std::chrono_literals;

TEST(OutputDeviceWorker, ConcurrentSubmitAndCallbackKeepOrderAndCountEveryLoss) {
    constexpr int kFrames = 64;
    constexpr int kBlocks = 200'000;
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Out"}});
    audio::AudioEngine engine(kFrames, 48000, audio::DeviceSetting{}, host, std::make_shared<audio::ManualClock>());
    const auto worker = engine.create_output_worker(audio::OutputDevice::system_default());
    worker->start();

    std::atomic<bool> producing{true};
    std::thread render([&] {
        std::vector<float> block(kFrames * 2);
        for (int n = 1; n <= kBlocks; ++n) {
            std::fill(block.begin(), block.end(), static_cast<float>(n));
            worker->submit(block.data(), kFrames);
            if (n % 8 == 0) std::this_thread::yield();
        }
        producing.store(false);
    });

    std::uint64_t received = 0;
    float last = 0.0f;
    bool in_order = true;
    bool whole = true;
    auto take = [&] {
        const auto out = host->pull();
        if (!out || (*out)[0] == 0.0f) return false;  // an empty queue (or a missed turn) plays zeros
        const float n = (*out)[0];
        if (n <= last) in_order = false;
        for (float sample : *out)
            if (sample != n) whole = false;
        last = n;
        ++received;
        return true;
    };
    // A device that has stalled at the start: nothing is taken until the full queue has lost a
    // block (however the two threads are scheduled on a busy machine).
    while (worker->dropped_blocks() == 0 && producing.load()) std::this_thread::sleep_for(1ms);
    int round = 0;
    while (producing.load()) {
        take();
        if (++round % 2000 == 0) std::this_thread::sleep_for(1ms);  // a stalled device: the queue fills
    }
    render.join();
    while (take()) {
    }
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(whole);
    EXPECT_EQ(worker->get_queued_blocks(), 0);
    EXPECT_GT(worker->dropped_blocks(), 0u);
    EXPECT_EQ(received + worker->dropped_blocks(), static_cast<std::uint64_t>(kBlocks));
    worker->stop();
    utils::flush_logging();  // the dropped-block lines, before the test's home goes
}

TEST(OutputDeviceWorker, SubmitAndCallbackDoNotAllocate) {
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{{"Out"}});
    audio::AudioEngine engine(4, 48000, audio::DeviceSetting{}, host, std::make_shared<audio::ManualClock>());
    const auto worker = engine.create_output_worker(audio::OutputDevice::system_default());
    worker->start();
    std::vector<float> block(8, 0.25f);
    std::vector<float> out(8);
    worker->submit(block.data(), 4);  // warm-up (the first dropped-block line looks its logger up)
    test::AllocationCounter::begin();
    for (int i = 0; i < 40; ++i) worker->submit(block.data(), 4);  // past full: the oldest are dropped
    for (int i = 0; i < 40; ++i) worker->_callback(out.data(), 4, 0);
    EXPECT_EQ(test::AllocationCounter::end(), 0);
    EXPECT_EQ(worker->dropped_blocks(), 9u);
    EXPECT_EQ(out[0], 0.0f);  // emptied
    worker->stop();
    utils::flush_logging();
}
