// decoding_bench [--minutes N]
// Makes one N-minute (default 10) stereo file at 44.1 kHz and one at 48 kHz with sox, encodes
// each to FLAC (sox) and MP3 (ffmpeg, 192 kb/s), and decodes every file to 48 kHz stereo float:
//   ours: AudioEngine::load_audio_file on a "null" device engine at 48 kHz, once on one core (the
//         process bound to one CPU, so the decode runs on one thread) and once on every core the
//         bench may use;
//   peer: ffmpeg -threads 1 -i X -f f32le -ac 2 -ar 48000 /dev/null (one thread, its own
//         windowed-sinc resampler where the rate changes; ours interpolates linearly).
// Each decode is a fresh process timed alike from exec to exit: the wall time from spawn to reap
// and the CPU-seconds (user and system over all threads) of the process. Ours is a child of this
// program (--ours); ffmpeg is the only child of a small child of this program (--peer), which
// reports ffmpeg's own wall, CPU and peak (ru_maxrss of its reaped child); ours' peak is the
// process's VmHWM (/proc/self/status).
// For the 48 kHz sources, where neither side resamples, the decoded samples are compared with
// ffmpeg's (--compare): the largest difference of any sample, and the frames each gives. WAV and
// FLAC decode alike on both sides (the integers scaled by 1/32768); for MP3 the two decoders are
// not the same code, and the difference shows how close they come.
// Prints "name: value unit" lines.
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/child_cost.h"
#include "audio/engine/audio_engine.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace zentavo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long vm_hwm_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::vector<std::string> ffmpeg_decode(const std::string& path, const std::string& out) {
    return {"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-filter_threads", "1", "-i", path,
            "-f", "f32le", "-ac", "2", "-ar", "48000", "-y", out};
}

/// Binds this process to the first CPU it may use, so that everything sized by the usable cores
/// (the decode's threads) runs on one.
bool bind_to_one_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }
    return false;
}

// Child modes print one line of numbers.
/// "seconds peak_kb frames": the decode's own time, the process's peak and the frames decoded.
int ours_child(const std::string& path, bool one_thread) {
    utils::configure_logging("WARNING", false, false);  // standard output carries the figures only
    if (one_thread && !bind_to_one_cpu()) return 1;
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    const auto start = Clock::now();
    const auto audio = engine.load_audio_file(path);
    const double elapsed = seconds_since(start);
    if (!audio) return 1;
    std::printf("%.4f %ld %lld\n", elapsed, vm_hwm_kb(), static_cast<long long>(audio->frames));
    return 0;
}

/// "wall cpu peak_kb" of ffmpeg decoding to /dev/null, its only child.
int peer_child(const std::string& path) {
    const bench::ChildCost cost = bench::run_timed(ffmpeg_decode(path, "/dev/null"), std::chrono::minutes(10));
    if (!cost.ok()) {
        std::fprintf(stderr, "ffmpeg: %s%s\n", cost.result.error.c_str(), cost.result.stderr_text.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%.4f %.4f %ld\n", cost.wall_seconds, cost.cpu_seconds, usage.ru_maxrss);
    return 0;
}

/// "largest_difference our_frames ffmpeg_frames": our decode against ffmpeg's, sample by sample.
int compare_child(const std::string& path) {
    utils::configure_logging("WARNING", false, false);
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    const auto audio = engine.load_audio_file(path);
    if (!audio) return 1;
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    std::string error;
    auto child = utils::ChildProcess::spawn(ffmpeg_decode(path, "-"), options, &error);
    if (!child) {
        std::fprintf(stderr, "ffmpeg: %s\n", error.c_str());
        return 1;
    }
    const std::size_t ours = audio->samples.size();
    std::vector<float> buffer(std::size_t(1) << 18);
    std::size_t filled = 0;  // bytes of buffer in use
    std::size_t compared = 0, theirs = 0;
    double worst = 0.0;
    for (;;) {
        auto* bytes = reinterpret_cast<char*>(buffer.data());
        const long got = child->read_stdout(bytes + filled, buffer.size() * sizeof(float) - filled, std::chrono::seconds(60));
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
        const std::size_t whole = filled / sizeof(float);
        for (std::size_t i = 0; i < whole; ++i, ++theirs) {
            if (theirs >= ours) continue;
            worst = std::max(worst, static_cast<double>(std::fabs(audio->samples[theirs] - buffer[i])));
            ++compared;
        }
        const std::size_t rest = filled - whole * sizeof(float);
        std::memmove(bytes, bytes + whole * sizeof(float), rest);
        filled = rest;
    }
    if (child->wait() != 0 || compared == 0) return 1;
    std::printf("%.9g %zu %zu\n", worst, ours / 2, theirs / 2);
    return 0;
}

bool tool(const std::vector<std::string>& argv) {
    const auto result = utils::run_process(argv, std::chrono::minutes(10));
    if (result.exit_status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), result.stderr_text.c_str());
    return result.exit_status == 0;
}

std::string self() { return (utils::executable_dir() / "decoding_bench").string(); }

struct Decode {
    bool ok = false;
    double wall = 0, cpu = 0, inner = 0;
    long peak_kb = 0;
    long long frames = 0;
};

Decode ours(const std::string& path, bool one_thread) {
    std::vector<std::string> argv{self(), "--ours", path};
    if (one_thread) argv.insert(argv.begin() + 2, "--one-thread");
    const bench::ChildCost cost = bench::run_timed(argv, std::chrono::minutes(10));
    Decode d;
    d.wall = cost.wall_seconds;
    d.cpu = cost.cpu_seconds;
    d.ok = cost.ok() && std::sscanf(cost.result.stdout_text.c_str(), "%lf %ld %lld", &d.inner, &d.peak_kb, &d.frames) == 3;
    if (!d.ok) std::fprintf(stderr, "our decode of %s failed: %s\n", path.c_str(), cost.result.stderr_text.c_str());
    return d;
}

Decode peer(const std::string& path) {
    const auto result = utils::run_process({self(), "--peer", path}, std::chrono::minutes(10));
    Decode d;
    d.ok = result.exit_status == 0 &&
           std::sscanf(result.stdout_text.c_str(), "%lf %lf %ld", &d.wall, &d.cpu, &d.peak_kb) == 3;
    if (!d.ok) std::fprintf(stderr, "ffmpeg's decode of %s failed: %s\n", path.c_str(), result.stderr_text.c_str());
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--ours") == 0) return ours_child(argv[2], false);
    if (argc == 4 && std::strcmp(argv[1], "--ours") == 0 && std::strcmp(argv[2], "--one-thread") == 0)
        return ours_child(argv[3], true);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return peer_child(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) return compare_child(argv[2]);
    int minutes = 10;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--minutes" && i + 1 < argc) minutes = std::max(1, std::atoi(argv[++i]));

    std::string tmpl = (fs::temp_directory_path() / "zentavo-decoding-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir.c_str(), 1);
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    std::printf("decoding_file_length: %d min stereo, from 44100 Hz and 48000 Hz, decoded to 48000 Hz float\n",
                minutes);
    std::printf("decoding_cores: %d cores for ours on all cores; ffmpeg -threads 1\n", cores);
    int status = 0;
    for (const int rate : {44100, 48000}) {
        const std::string tag = rate == 44100 ? "44k" : "48k";
        const std::string wav = (dir / ("long" + tag + ".wav")).string();
        const std::string flac = (dir / ("long" + tag + ".flac")).string();
        const std::string mp3 = (dir / ("long" + tag + ".mp3")).string();
        const bool made = tool({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", wav, "synth",
                                std::to_string(minutes * 60), "sine", "200-2000", "pinknoise", "vol", "0.4"}) &&
                          tool({"sox", wav, flac}) &&
                          tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a",
                                "192k", mp3});
        if (!made) {
            status = 1;
            continue;
        }
        for (const auto& [format, path] : {std::pair{"wav", wav}, std::pair{"flac", flac}, std::pair{"mp3", mp3}}) {
            const Decode one = ours(path, true);
            const Decode all = ours(path, false);
            const Decode ffmpeg = peer(path);
            if (!one.ok || !all.ok || !ffmpeg.ok) {
                status = 1;
                continue;
            }
            const std::string base = "decoding_" + tag + "_" + format + "_";
            std::printf("%sours_one_thread: %.3f s wall, %.3f s CPU\n", base.c_str(), one.wall, one.cpu);
            std::printf("%sours_all_cores: %.3f s wall, %.3f s CPU (%d cores)\n", base.c_str(), all.wall, all.cpu, cores);
            std::printf("%sffmpeg_one_thread: %.3f s wall, %.3f s CPU\n", base.c_str(), ffmpeg.wall, ffmpeg.cpu);
            std::printf("%scpu_ratio_ours_one_thread_to_ffmpeg: %.2f x\n", base.c_str(), one.cpu / ffmpeg.cpu);
            std::printf("%swall_ratio_ours_one_thread_to_ffmpeg: %.2f x\n", base.c_str(), one.wall / ffmpeg.wall);
            std::printf("%scpu_ratio_ours_all_cores_to_ffmpeg: %.2f x\n", base.c_str(), all.cpu / ffmpeg.cpu);
            std::printf("%swall_ratio_ours_all_cores_to_ffmpeg: %.2f x (ours on %d cores, ffmpeg on one)\n",
                        base.c_str(), all.wall / ffmpeg.wall, cores);
            std::printf("%sload_audio_file_inside_process: %.3f s one thread, %.3f s all cores\n", base.c_str(),
                        one.inner, all.inner);
            std::printf("%speak_memory: %.1f MB ours, %.1f MB ffmpeg (decoded size %.1f MB)\n", base.c_str(),
                        all.peak_kb / 1024.0, ffmpeg.peak_kb / 1024.0, all.frames * 8.0 / 1048576.0);
            if (rate != 48000) continue;
            const auto compared = utils::run_process({self(), "--compare", path}, std::chrono::minutes(10));
            double worst = 0.0;
            std::size_t our_frames = 0, their_frames = 0;
            if (compared.exit_status != 0 ||
                std::sscanf(compared.stdout_text.c_str(), "%lf %zu %zu", &worst, &our_frames, &their_frames) != 3) {
                std::fprintf(stderr, "comparing the decodes of %s failed: %s\n", path.c_str(),
                             compared.stderr_text.c_str());
                status = 1;
                continue;
            }
            std::printf("%smax_sample_difference_to_ffmpeg: %.3g (%zu frames ours, %zu ffmpeg)\n", base.c_str(), worst,
                        our_frames, their_frames);
            if (our_frames != their_frames) {
                std::fprintf(stderr, "%s: %zu frames decoded, ffmpeg gives %zu\n", path.c_str(), our_frames,
                             their_frames);
                status = 1;
            }
        }
    }
    fs::remove_all(dir);
    return status;
}
