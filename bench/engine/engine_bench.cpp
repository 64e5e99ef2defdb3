// engine_bench [--skip-clock]
// The cost of mixing 128 blocks and of volume and balance on one block, and the null device's
// virtual clock over 10 s. Whole-file decoding beside ffmpeg is measured by decoding_bench.
// Output lines: "name: value unit".
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"

using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void bench_mix() {
    constexpr std::size_t kFrames = 2048;
    constexpr int kBlocks = 128;
    std::vector<std::vector<float>> blocks(kBlocks, std::vector<float>(kFrames * 2));
    // The phase shifts by one radian per block, so the blocks differ. At an amplitude of 0.01 the
    // sum of all 128 stays within 1.28.
    for (int b = 0; b < kBlocks; ++b)
        for (std::size_t i = 0; i < kFrames * 2; ++i) blocks[b][i] = static_cast<float>(std::sin(0.001 * i + b)) * 0.01f;
    std::vector<const float*> pointers;
    for (auto& b : blocks) pointers.push_back(b.data());
    std::vector<float> out(kFrames * 2);
    constexpr int kRuns = 200;
    const auto start = Clock::now();
    for (int r = 0; r < kRuns; ++r) audio::AudioEngine::mix_audio(pointers, kFrames, out.data());
    // Total seconds over 200 runs, in microseconds: 1 s in all would print 5000 us for one mix.
    // The buffers are filled and allocated before the clock starts.
    std::printf("mix_128_blocks_2048_frames: %.1f us\n", seconds_since(start) / kRuns * 1e6);
    const auto gain_start = Clock::now();
    // 20,000 passes over the buffer that holds the last mix, since one pass over a single block is
    // short against the clock.
    for (int r = 0; r < kRuns * 100; ++r)
        audio::AudioEngine::apply_volume_and_balance(out.data(), kFrames, 0.9f, 0.8f);
    std::printf("volume_and_balance_2048_frames: %.2f us\n", seconds_since(gain_start) / (kRuns * 100) * 1e6);
}

void bench_clock() {
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    std::vector<Clock::time_point> times;
    // Ten seconds hold about 234 blocks, well under this capacity. The callback stops storing once
    // it is reached, so push_back never reallocates there.
    times.reserve(1000);
    engine.start_stream([&](float*, std::size_t, const audio::CallbackTimeInfo&, audio::CallbackStatus) {
        if (times.size() < times.capacity()) times.push_back(Clock::now());
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // The stream is stopped before times is read, as the callback writes to it.
    engine.stop_stream();
    if (times.size() < 2) return;
    // n stamps span n - 1 periods, so at least two stamps are needed.
    const double mean = std::chrono::duration<double>(times.back() - times.front()).count() / (times.size() - 1);
    double worst = 0;
    // Measures how far each single period lies from 42.667 ms, early or late alike. One late
    // callback can therefore show twice, as a long period and then a short one.
    for (std::size_t i = 1; i < times.size(); ++i)
        worst = std::max(worst, std::abs(std::chrono::duration<double>(times[i] - times[i - 1]).count() - 2048.0 / 48000));
    std::printf("null_clock_blocks_10s: %zu blocks\n", times.size());
    // A mean of 42.7 ms against the nominal 42.667 ms prints as about 0.078 % off.
    std::printf("null_clock_mean_period: %.3f ms (nominal %.3f ms, off %.3f %%)\n", mean * 1e3, 2048.0 / 48.0,
                (mean / (2048.0 / 48000) - 1.0) * 100.0);
    std::printf("null_clock_worst_jitter: %.3f ms\n", worst * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    bool clock = true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--skip-clock") clock = false;
    bench_mix();
    if (clock) bench_clock();
    return 0;
}
