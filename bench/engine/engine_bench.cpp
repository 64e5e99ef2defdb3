// engine_bench [--minutes N] [--skip-clock]
// Decodes the same N-minute (default 10) 44.1 kHz stereo WAV, FLAC and MP3 files with
// load_audio_file (48 kHz engine) and with "ffmpeg -f f32le -ar 48000 -" to a pipe, in one run,
// and prints each time, the ratio and peak memory. Every decode runs in a child of its own (this
// program again), so its peak resident size is its own. Also: the cost of mixing 128 blocks and
// the virtual clock's mean period over 10 s.
// Output lines: "name: value unit".
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "utils/child_process.h"

using namespace zentavo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long self_peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long children_peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Child modes: print "seconds peak_kb frames".
int decode_child(const std::string& path) {
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    const auto start = Clock::now();
    auto audio = engine.load_audio_file(path);
    const double elapsed = seconds_since(start);
    if (!audio) return 1;
    std::printf("%.4f %ld %lld\n", elapsed, self_peak_kb(), static_cast<long long>(audio->frames));
    return 0;
}

int peer_child(const std::string& path) {
    // Read the whole decoded stream into memory, as the engine does.
    const auto start = Clock::now();
    const auto result = utils::run_process(
        {"ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar", "48000", "-"},
        std::chrono::minutes(10), std::size_t(8) << 30);
    const double elapsed = seconds_since(start);
    if (result.exit_status != 0) return 1;
    std::printf("%.4f %ld %lld\n", elapsed, children_peak_kb(),
                static_cast<long long>(result.stdout_text.size() / 8));
    return 0;
}

struct Measure {
    double seconds = 0;
    long peak_kb = 0;
    long long frames = 0;
    bool ok = false;
};

Measure run_child(const std::string& mode, const std::string& path) {
    const auto self = (utils::executable_dir() / "engine_bench").string();
    const auto result = utils::run_process({self, mode, path}, std::chrono::minutes(10));
    Measure m;
    m.ok = result.exit_status == 0 &&
           std::sscanf(result.stdout_text.c_str(), "%lf %ld %lld", &m.seconds, &m.peak_kb, &m.frames) == 3;
    if (!m.ok) std::fprintf(stderr, "%s %s failed: %s\n", mode.c_str(), path.c_str(), result.stderr_text.c_str());
    return m;
}

bool tool(const std::vector<std::string>& argv) {
    const auto result = utils::run_process(argv, std::chrono::minutes(10));
    if (result.exit_status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), result.stderr_text.c_str());
    return result.exit_status == 0;
}

void bench_mix() {
    constexpr std::size_t kFrames = 2048;
    constexpr int kBlocks = 128;
    std::vector<std::vector<float>> blocks(kBlocks, std::vector<float>(kFrames * 2));
    for (int b = 0; b < kBlocks; ++b)
        for (std::size_t i = 0; i < kFrames * 2; ++i) blocks[b][i] = static_cast<float>(std::sin(0.001 * i + b)) * 0.01f;
    std::vector<const float*> pointers;
    for (auto& b : blocks) pointers.push_back(b.data());
    std::vector<float> out(kFrames * 2);
    constexpr int kRuns = 200;
    const auto start = Clock::now();
    for (int r = 0; r < kRuns; ++r) audio::AudioEngine::mix_audio(pointers, kFrames, out.data());
    std::printf("mix_128_blocks_2048_frames: %.1f us\n", seconds_since(start) / kRuns * 1e6);
    const auto gain_start = Clock::now();
    for (int r = 0; r < kRuns * 100; ++r)
        audio::AudioEngine::apply_volume_and_balance(out.data(), kFrames, 0.9f, 0.8f);
    std::printf("volume_and_balance_2048_frames: %.2f us\n", seconds_since(gain_start) / (kRuns * 100) * 1e6);
}

void bench_clock() {
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    std::vector<Clock::time_point> times;
    times.reserve(1000);
    engine.start_stream([&](float*, std::size_t, const audio::CallbackTimeInfo&, audio::CallbackStatus) {
        if (times.size() < times.capacity()) times.push_back(Clock::now());
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    engine.stop_stream();
    if (times.size() < 2) return;
    const double mean = std::chrono::duration<double>(times.back() - times.front()).count() / (times.size() - 1);
    double worst = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        worst = std::max(worst, std::abs(std::chrono::duration<double>(times[i] - times[i - 1]).count() - 2048.0 / 48000));
    std::printf("null_clock_blocks_10s: %zu blocks\n", times.size());
    std::printf("null_clock_mean_period: %.3f ms (nominal %.3f ms, off %.3f %%)\n", mean * 1e3, 2048.0 / 48.0,
                (mean / (2048.0 / 48000) - 1.0) * 100.0);
    std::printf("null_clock_worst_jitter: %.3f ms\n", worst * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return decode_child(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--peer") return peer_child(argv[2]);
    int minutes = 10;
    bool clock = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) minutes = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--skip-clock") clock = false;
    }

    bench_mix();
    if (clock) bench_clock();

    std::string pattern = (fs::temp_directory_path() / "zentavo-engine-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const std::string wav = (dir / "long.wav").string();
    const std::string flac = (dir / "long.flac").string();
    const std::string mp3 = (dir / "long.mp3").string();
    const std::string length = std::to_string(minutes * 60);
    const bool made = tool({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", length,
                            "sine", "440", "sine", "660", "vol", "0.5"}) &&
                      tool({"sox", wav, flac}) &&
                      tool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3});
    if (!made) {
        fs::remove_all(dir);
        return 1;
    }
    std::printf("decode_file_minutes: %d min\n", minutes);
    int status = 0;
    for (const auto& [name, path] : {std::pair{"wav", wav}, std::pair{"flac", flac}, std::pair{"mp3", mp3}}) {
        const Measure ours = run_child("--decode", path);
        const Measure peer = run_child("--peer", path);
        if (!ours.ok || !peer.ok) {
            status = 1;
            continue;
        }
        std::printf("decode_%s_load_audio_file: %.3f s\n", name, ours.seconds);
        std::printf("decode_%s_ffmpeg_pipe: %.3f s\n", name, peer.seconds);
        std::printf("decode_%s_ratio_ours_to_ffmpeg: %.2f x\n", name, ours.seconds / peer.seconds);
        std::printf("decode_%s_frames: %lld frames (ffmpeg %lld)\n", name, ours.frames, peer.frames);
        std::printf("decode_%s_peak_rss_load_audio_file: %.1f MB\n", name, ours.peak_kb / 1024.0);
        std::printf("decode_%s_peak_rss_ffmpeg: %.1f MB\n", name, peer.peak_kb / 1024.0);
        std::printf("decode_%s_output_size: %.1f MB\n", name, ours.frames * 8.0 / 1048576.0);
    }
    fs::remove_all(dir);
    return status;
}
