// offline_mix_bench [--rounds N] [--ours-only]
// Makes ten different 60 s 48 kHz stereo 16-bit WAV files with sox in a temporary folder, then
// mixes them to one 16-bit WAV three ways, interleaved round by round (median of N rounds,
// default 3):
//   ours:   a fresh Mixer with ten decks (volume 1/10, mixer mode) on a fake master output that
//           only renders when pulled; the decks are decoded (Mixer::preload_all_decks), played,
//           and rendered with Mixer::render_block in 2048-frame blocks, written with libsndfile;
//   sox:    sox -m f1 ... f10 -b 16 out.wav
//   ffmpeg: ffmpeg -i f1 ... -i f10 -filter_complex amix=inputs=10 -c:a pcm_s16le out.wav
// and prints each time, the parts of ours spent setting up the mixer, decoding and rendering plus
// writing, ours in the first round alone (the process's first decode, into memory it has not
// used before), and the ratios ours/sox and ours/ffmpeg.
// Prints "name: value unit" lines. --ours-only runs our mix alone, N rounds, for a profiler.
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/audio_engine.h"
#include "audio/engine/fake_audio_host.h"
#include "audio/mixer/mixer.h"
#include "utils/child_process.h"
#include "utils/logger.h"

using namespace zentavo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 10;
constexpr int kSeconds = 60;
constexpr int kRate = 48000;
constexpr int kBlock = 2048;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool run_tool(const std::vector<std::string>& argv) {
    const auto result = utils::run_process(argv, std::chrono::minutes(5));
    if (result.exit_status != 0)
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), result.exit_status, result.stderr_text.c_str());
    return result.exit_status == 0;
}

struct OurMix {
    bool ok = false;
    double total = 0, setup = 0, decode = 0;
    long long frames = 0;
};

OurMix mix_with_mixer(const std::vector<std::string>& files, const std::string& out_path) {
    OurMix result;
    const auto start = Clock::now();
    auto host = std::make_shared<audio::FakeAudioHost>(std::vector<audio::FakeDevice>{audio::FakeDevice{"Offline"}});
    audio::AudioEngine engine(kBlock, kRate, audio::DeviceSetting{}, host);
    audio::Mixer mixer(engine, kFiles);
    mixer.set_mode("mixer");
    const auto decks = mixer.deck_snapshot();
    for (std::size_t i = 0; i < decks.size(); ++i) {
        if (!decks[i]->load_file(files[i])) return result;
        decks[i]->set_volume(1.0 / kFiles);
        decks[i]->set_loop(false);
    }
    result.setup = seconds_since(start);
    mixer.preload_all_decks();
    std::int64_t length = 0;
    for (const auto& deck : decks) {
        const auto entry = mixer.cached_audio(deck->deck_id());
        if (!entry) {
            std::fprintf(stderr, "deck %d was not decoded\n", deck->deck_id());
            return result;
        }
        length = std::max<std::int64_t>(length, static_cast<std::int64_t>(mixer.get_deck_duration_seconds(*deck) * kRate + 0.5));
    }
    result.decode = seconds_since(start);

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(out_path.c_str(), SFM_WRITE, &info);
    if (!out) {
        std::fprintf(stderr, "cannot write %s: %s\n", out_path.c_str(), sf_strerror(nullptr));
        return result;
    }
    for (const auto& deck : decks) deck->play();
    std::vector<float> block(kBlock * 2);
    while (result.frames < length) {
        const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, length - result.frames));
        mixer.render_block(block.data(), frames);
        sf_writef_float(out, block.data(), static_cast<sf_count_t>(frames));
        result.frames += static_cast<long long>(frames);
    }
    result.ok = sf_close(out) == 0;
    mixer.cleanup();
    result.total = seconds_since(start);
    return result;
}

/// Largest absolute sample of a WAV file (0 for a silent or unreadable file).
double wav_peak(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0.0;
    std::vector<float> buffer(65536 * 2);
    double peak = 0.0;
    sf_count_t got = 0;
    while ((got = sf_readf_float(f, buffer.data(), 65536)) > 0)
        for (sf_count_t i = 0; i < got * info.channels; ++i) peak = std::max(peak, static_cast<double>(std::abs(buffer[i])));
    sf_close(f);
    return peak;
}

long long wav_frames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool ours_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (std::string(argv[i]) == "--ours-only") ours_only = true;
    }

    std::string tmpl = (fs::temp_directory_path() / "zentavo-offline-mix-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir.c_str(), 1);
    utils::configure_logging("WARNING", false, true);

    std::vector<std::string> files;
    bool made = true;
    for (int i = 0; i < kFiles && made; ++i) {
        const std::string path = (dir / ("input" + std::to_string(i) + ".wav")).string();
        files.push_back(path);
        const std::string low = std::to_string(110 + 55 * i), high = std::to_string(440 + 110 * i);
        made = run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", std::to_string(kSeconds),
                         "sine", low + "-" + high, "pinknoise", "vol", "0.5"});
    }
    if (!made) {
        fs::remove_all(dir);
        return 1;
    }

    const std::string ours_out = (dir / "ours.wav").string();
    const std::string sox_out = (dir / "sox.wav").string();
    const std::string ffmpeg_out = (dir / "ffmpeg.wav").string();
    std::vector<std::string> sox_argv{"sox", "-m"};
    for (const auto& f : files) sox_argv.push_back(f);
    for (const char* a : {"-b", "16"}) sox_argv.emplace_back(a);
    sox_argv.push_back(sox_out);
    std::vector<std::string> ffmpeg_argv{"ffmpeg", "-v", "error", "-y"};
    for (const auto& f : files) {
        ffmpeg_argv.emplace_back("-i");
        ffmpeg_argv.push_back(f);
    }
    for (const char* a : {"-filter_complex", "amix=inputs=10", "-c:a", "pcm_s16le"}) ffmpeg_argv.emplace_back(a);
    ffmpeg_argv.push_back(ffmpeg_out);

    std::vector<double> ours_s, setup_s, decode_s, render_s, sox_s, ffmpeg_s;
    long long ours_frames = 0;
    int status = 0;
    for (int r = 0; r < rounds; ++r) {
        const OurMix ours = mix_with_mixer(files, ours_out);
        if (!ours.ok) {
            std::fprintf(stderr, "the mixer's offline mix failed\n");
            status = 1;
            break;
        }
        ours_s.push_back(ours.total);
        setup_s.push_back(ours.setup);
        decode_s.push_back(ours.decode - ours.setup);
        render_s.push_back(ours.total - ours.decode);
        ours_frames = ours.frames;
        if (ours_only) {
            std::printf("offline_mix_mixer_round: %.3f s (setup %.3f s, decode %.3f s)\n", ours.total, ours.setup,
                        ours.decode - ours.setup);
            continue;
        }
        auto start = Clock::now();
        if (!run_tool(sox_argv)) { status = 1; break; }
        sox_s.push_back(seconds_since(start));
        start = Clock::now();
        if (!run_tool(ffmpeg_argv)) { status = 1; break; }
        ffmpeg_s.push_back(seconds_since(start));
    }
    if (status == 0 && !ours_only) {
        const double ours = median(ours_s), sox = median(sox_s), ffmpeg = median(ffmpeg_s);
        std::printf("offline_mix_inputs: %d files x %d s, %d Hz stereo\n", kFiles, kSeconds, kRate);
        std::printf("offline_mix_rounds: %d rounds (median)\n", rounds);
        std::printf("offline_mix_mixer_render: %.3f s\n", ours);
        std::printf("offline_mix_mixer_first_round: %.3f s\n", ours_s.front());
        std::printf("offline_mix_mixer_setup_part: %.3f s\n", median(setup_s));
        std::printf("offline_mix_mixer_decode_part: %.3f s\n", median(decode_s));
        std::printf("offline_mix_mixer_render_and_write_part: %.3f s\n", median(render_s));
        std::printf("offline_mix_mixer_speed: %.1f x real time\n", kSeconds / ours);
        std::printf("offline_mix_sox_m: %.3f s\n", sox);
        std::printf("offline_mix_ffmpeg_amix: %.3f s\n", ffmpeg);
        std::printf("offline_mix_ratio_mixer_to_sox: %.2f x\n", ours / sox);
        std::printf("offline_mix_ratio_mixer_to_ffmpeg: %.2f x\n", ours / ffmpeg);
        std::printf("offline_mix_output_frames: %lld frames (sox %lld, ffmpeg %lld)\n", ours_frames,
                    wav_frames(sox_out), wav_frames(ffmpeg_out));
        const double peak = wav_peak(ours_out);
        std::printf("offline_mix_output_peak: %.3f full scale (sox %.3f, ffmpeg %.3f)\n", peak, wav_peak(sox_out),
                    wav_peak(ffmpeg_out));
        if (peak <= 0.0) {
            std::fprintf(stderr, "the mixer's offline mix is silent\n");
            status = 1;
        }
    }
    fs::remove_all(dir);
    return status;
}
