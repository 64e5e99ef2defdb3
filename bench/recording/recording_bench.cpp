// Prints "name: value unit" lines: the cost of Recorder::write_frames/buffer_frames and
// IcecastStreamer::write_frames per 2048-frame block, as the audio thread sees it, and the
// writer's throughput to a WAV file beside sox converting the same float samples to 16-bit WAV.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/recording/icecast_streamer.h"
#include "audio/recording/recorder.h"
#include "rt/spsc_ring.h"
#include "utils/child_process.h"

using namespace zentavo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFrames = 2048;

std::vector<float> tone() {
    std::vector<float> block(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.05));
    return block;
}

template <typename F>
void time_calls(const char* name, int calls, std::chrono::microseconds pace, F&& call) {
    std::vector<double> us;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (pace.count()) std::this_thread::sleep_for(pace);
    }
    std::sort(us.begin(), us.end());
    std::printf("%s_median: %.2f us\n", name, us[us.size() / 2]);
    std::printf("%s_p99: %.2f us\n", name, us[us.size() * 99 / 100]);
    std::printf("%s_max: %.2f us\n", name, us.back());
}

}  // namespace

int main() {
    const auto block = tone();
    const auto dir = std::filesystem::temp_directory_path() / "zentavo-recording-bench";
    std::filesystem::create_directories(dir);

    {
        audio::Recorder recorder(48000, 2, 16, "wav", 192, 30.0);
        time_calls("recorder_buffer_frames", 2000, std::chrono::microseconds(2000),
                   [&] { recorder.buffer_frames(block.data(), kFrames); });
        recorder.start_recording(dir / "bench.wav");
        time_calls("recorder_write_frames", 2000, std::chrono::microseconds(2000),
                   [&] { recorder.write_frames(block.data(), kFrames); });
        recorder.stop_recording();
    }
    {
        // Writer throughput: 10 minutes of audio into a 16-bit WAV, handed over as fast as the ring takes it.
        audio::Recorder recorder(48000, 2, 16, "wav", 192, 0.0);
        recorder.start_recording(dir / "throughput.wav");
        const std::size_t blocks = 600 * 48000 / kFrames;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < blocks; ++i) {
            recorder.write_frames(block.data(), kFrames);
            if (i % 16 == 0) recorder.flush();
        }
        recorder.stop_recording();
        const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("recorder_wav16_600s: %.3f s\n", ours);
        std::printf("recorder_dropped: %lld frames\n", static_cast<long long>(recorder.dropped_frames()));
        if (utils::find_program("sox")) {
            // The same conversion by sox: 600 s of float samples into a 16-bit WAV.
            const auto raw = dir / "input.f32";
            {
                std::FILE* f = std::fopen(raw.c_str(), "wb");
                for (std::size_t i = 0; i < blocks; ++i) std::fwrite(block.data(), sizeof(float), block.size(), f);
                std::fclose(f);
            }
            const auto t1 = Clock::now();
            const auto r = utils::run_process({"sox", "-t", "f32", "-r", "48000", "-c", "2", raw.string(), "-b", "16",
                                               (dir / "sox.wav").string()},
                                              std::chrono::seconds(120));
            const double sox = std::chrono::duration<double>(Clock::now() - t1).count();
            if (r.exit_status == 0) {
                std::printf("sox_f32_to_wav16_600s: %.3f s\n", sox);
                std::printf("recorder_vs_sox_ratio: %.2f x\n", ours / sox);
            }
        }
    }
    {
        // The streamer's block ring as write_frames uses it, with a reader taking blocks meanwhile.
        zentavo::rt::SpscBlockRing queue(audio::IcecastStreamer::MAX_SLOT_FRAMES * 2, 128);
        std::atomic<bool> running{true};
        std::thread reader([&] {
            std::vector<float> buffer(audio::IcecastStreamer::MAX_SLOT_FRAMES * 2);
            while (running) {
                if (queue.try_pop(buffer.data(), buffer.size()) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        time_calls("streamer_queue_push", 5000, std::chrono::microseconds(500),
                   [&] { queue.try_push(block.data(), kFrames * 2); });
        running = false;
        reader.join();
        // And with nobody reading (a stalled writer): every push finds the ring full.
        time_calls("streamer_queue_push_full", 5000, std::chrono::microseconds(0),
                   [&] { queue.try_push(block.data(), kFrames * 2); });
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
