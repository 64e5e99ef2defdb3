// decoding_bench [--minutes N]
// Makes one N-minute (default 10) 44.1 kHz stereo file with sox, encodes it to FLAC (sox) and
// MP3 (ffmpeg, 192 kb/s), and decodes each file to 48 kHz stereo float two ways:
//   ours: AudioEngine::load_audio_file on a "null" device engine at 48 kHz;
//   peer: ffmpeg -i X -f f32le -ac 2 -ar 48000 - to a pipe, read in 1 MiB pieces and dropped.
// Every decode runs in a fresh process (this program with --ours or --peer), so each peak is its
// own: ours is the process's VmHWM (/proc/self/status); the peer's is ffmpeg's ru_maxrss as the
// measuring process sees it after reaping it (RUSAGE_CHILDREN; ffmpeg is its only child).
// Prints the times, the ratio ours/ffmpeg and both peaks as "name: value unit" lines.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Child modes print "seconds peak_kb frames".
int ours_child(const std::string& path) {
    utils::configure_logging("WARNING", false, false);  // standard output carries the figures only
    audio::AudioEngine engine(2048, 48000, std::string("null"));
    const auto start = Clock::now();
    const auto audio = engine.load_audio_file(path);
    const double elapsed = seconds_since(start);
    if (!audio) return 1;
    std::printf("%.4f %ld %lld\n", elapsed, vm_hwm_kb(), static_cast<long long>(audio->frames));
    return 0;
}

int peer_child(const std::string& path) {
    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Pipe;
    std::string error;
    const auto start = Clock::now();
    auto child = utils::ChildProcess::spawn(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ac", "2", "-ar", "48000", "-"}, options,
        &error);
    if (!child) {
        std::fprintf(stderr, "ffmpeg: %s\n", error.c_str());
        return 1;
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    long long bytes = 0;
    for (;;) {
        const long got = child->read_stdout(buffer.data(), buffer.size(), std::chrono::seconds(60));
        if (got <= 0) break;
        bytes += got;
    }
    const int status = child->wait();
    const double elapsed = seconds_since(start);
    if (status != 0) return 1;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%.4f %ld %lld\n", elapsed, usage.ru_maxrss, bytes / 8);
    return 0;
}

struct Measure {
    double seconds = 0;
    long peak_kb = 0;
    long long frames = 0;
    bool ok = false;
};

Measure run_child(const std::string& mode, const std::string& path) {
    const auto self = (utils::executable_dir() / "decoding_bench").string();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--ours") == 0) return ours_child(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return peer_child(argv[2]);
    int minutes = 10;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--minutes" && i + 1 < argc) minutes = std::max(1, std::atoi(argv[++i]));

    std::string tmpl = (fs::temp_directory_path() / "zentavo-decoding-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir.c_str(), 1);
    const std::string wav = (dir / "long.wav").string();
    const std::string flac = (dir / "long.flac").string();
    const std::string mp3 = (dir / "long.mp3").string();
    const bool made = tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                            std::to_string(minutes * 60), "sine", "200-2000", "pinknoise", "vol", "0.4"}) &&
                      tool({"sox", wav, flac}) &&
                      tool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3});
    if (!made) {
        fs::remove_all(dir);
        return 1;
    }
    std::printf("decoding_file_length: %d min, 44100 Hz stereo, decoded to 48000 Hz float\n", minutes);
    int status = 0;
    for (const auto& [name, path] : {std::pair{"wav", wav}, std::pair{"flac", flac}, std::pair{"mp3", mp3}}) {
        const Measure ours = run_child("--ours", path);
        const Measure peer = run_child("--peer", path);
        if (!ours.ok || !peer.ok) {
            status = 1;
            continue;
        }
        std::printf("decoding_%s_load_audio_file: %.3f s\n", name, ours.seconds);
        std::printf("decoding_%s_ffmpeg_pipe: %.3f s\n", name, peer.seconds);
        std::printf("decoding_%s_ratio_ours_to_ffmpeg: %.2f x\n", name, ours.seconds / peer.seconds);
        std::printf("decoding_%s_frames: %lld frames (ffmpeg %lld)\n", name, ours.frames, peer.frames);
        std::printf("decoding_%s_peak_memory_load_audio_file: %.1f MB\n", name, ours.peak_kb / 1024.0);
        std::printf("decoding_%s_peak_memory_ffmpeg: %.1f MB\n", name, peer.peak_kb / 1024.0);
        std::printf("decoding_%s_decoded_size: %.1f MB\n", name, ours.frames * 8.0 / 1048576.0);
    }
    fs::remove_all(dir);
    return status;
}
